// The event log as text lines, for the host tests.
#ifndef TOOLS_MODELS_CHIP_LOG_LINES_H
#define TOOLS_MODELS_CHIP_LOG_LINES_H

#include <string>
#include <vector>

#include "tools/models/chip_log.h"

namespace model {

inline std::vector<std::string> lines(const chip_log& log) {
  std::vector<std::string> out;
  for (size_t i = 0; i < log.count; ++i) {
    out.emplace_back(format(log.events[i]).text);
  }
  return out;
}

}  // namespace model

#endif
