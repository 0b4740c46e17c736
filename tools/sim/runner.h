// Runs a firmware entry point (an image's main) on its own thread against a
// machine, like a debugger with a breakpoint on time: run_until() lets the
// image run until the virtual clock reaches a time and halts it there, at an
// access point or asleep in WFI. While halted, the test thread inspects and
// changes the machine and the image's variables; only one of the two threads
// runs at any moment. The destructor stops the image by throwing out of its
// next access point.
#ifndef TOOLS_SIM_RUNNER_H
#define TOOLS_SIM_RUNNER_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "tools/sim/sim.h"

namespace sim {

class runner {
 public:
  runner(machine& m, std::function<void()> entry);
  ~runner();
  runner(const runner&) = delete;
  runner& operator=(const runner&) = delete;

  // Runs the image until the machine's clock reaches `t`. An exception from
  // the image (a sim::fault above all) is rethrown here.
  void run_until(cycles t);
  void run_for(cycles dt) { run_until(m_.now() + dt); }

 private:
  struct stop_request {};
  void image_thread();
  void halt();  // on the image thread: hand over to the test thread and wait

  machine& m_;
  std::function<void()> entry_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool image_turn_ = false;
  bool stopping_ = false;
  bool exited_ = false;
  bool started_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace sim

#endif
