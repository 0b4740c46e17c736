// Runs a GoogleTest body in a child process of its own. A firmware image
// keeps its state in static variables that only a reset clears; a fresh
// process gives every whole-image test a freshly reset image, however the
// test program is run. The child's failures print as usual and fail the
// test in the parent.
#ifndef TOOLS_SIM_ISOLATED_H
#define TOOLS_SIM_ISOLATED_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>

namespace sim {

inline void isolated(const std::function<void()>& body) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "exception: " << e.what();
    }
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its own process (see above)";
}

}  // namespace sim

#endif
