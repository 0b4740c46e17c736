// The program images on the timed core, each on its simulated board, as a
// bench would run them: every scenario boots an image's ELF as the firmware
// build links it, drives it the way its bench does and judges it by the
// image's own debug records. The timing report prints what they measure and
// the tests check the scenarios that hold.
#ifndef TOOLS_TIMED_SCENARIOS_H
#define TOOLS_TIMED_SCENARIOS_H

#include <map>
#include <string>
#include <vector>

#include "tools/timed/runner.h"

namespace timed {

// One measured figure against its limit (limit 0: reported only).
struct figure {
  std::string what;
  double value = 0;
  double limit = 0;
  std::string unit;
  std::string where;  // where the cycles of the worst case go
  bool over() const { return limit > 0 && value > limit; }
};

struct outcome {
  std::string image;
  std::string scenario;
  setting timing = setting::pessimistic;
  std::string fault;                  // the core's fault, or empty
  std::vector<std::string> failures;  // what the image's records show went wrong
  std::vector<figure> figures;
  std::map<std::string, uint64_t> records;  // record values a test checks, by name
  double simulated_ms = 0;
  bool holds() const;  // no fault, no failure, no figure over its limit
  // What keeps the run from holding with `share` of every limit (0.75: a
  // quarter to spare), one line each; empty when it holds so.
  std::vector<std::string> short_of(double share) const;
};

// Lamp with its three PCA9956B: boot, dark initialisation, then the error
// scan for 2 s; with `traffic`, the AI wire carrying a result frame every
// 100 ms and a UI command now and then while the ADC runs.
outcome lamp_scan(setting s, bool traffic);
// Lamp: booted into the error scan, then a lit frame staged into the chips
// as a bench's debugger would hand it over, while bursts of results arrive
// back to back on the AI wire, each more than the receive ring holds: the
// staging completes and no byte is lost.
outcome lamp_staging(setting s);
// Lamp: results back to back on the AI wire for 500 ms, more than the loop
// takes in: every dropped byte counted, no frame made across a loss.
outcome lamp_saturated(setting s);
// Lamp: a class of malformed traffic on the AI wire for 1 s at up to the
// line's full rate, with or without good results among it, then silence and
// five good results: every limit kept, every byte framed, discarded or
// dropped and counted, every good result that reached the framer whole
// decoded unless a loss cut the framer short before it could tell.
enum class wire_class : uint8_t {
  longest_headers,  // headers announcing the longest frame, back to back, then in blocks
  wrong_crc,        // frames of every type with a wrong CRC, headers announcing too long a payload
  cut_short,        // good results cut short, among random noise
};
outcome lamp_wire(setting s, wire_class kind, bool with_good);
// Drill: boot, then its idle passes.
outcome drill_idle(setting s);
// Drill: boot, then the DRV8316 configured to READY from a bench begin.
outcome drill_configuration(setting s);
// Drill: configured, then the single ADC's bring-up and one capture.
outcome drill_single_adc(setting s);
// Drill: configured, the dual ADC, the stream, the current-sense zero and
// 1 s of streaming with live current.
outcome drill_stream(setting s);
// Drill: streaming with the zero taken, then a current trip (both measured
// phases at +140 mA, the third at -280 mA against a 200 mA limit): the
// current module's failure, the dual ADC's safe-off and a second one in one
// pass, after which the loop goes on.
outcome drill_current_trip(setting s);
// Dust collector: its display frames and pressure reads for 2 s.
outcome vacuum_slots(setting s);
// The compute diagnostic and the FOC probe to their park.
outcome motor_diag(setting s);
outcome foc_probe(setting s);

struct scenario {
  const char* name;
  outcome (*run)(setting);
};
const std::vector<scenario>& scenarios();

}  // namespace timed

#endif
