/*
 * Passes one turn between the test thread and the image thread through image_turn_ under one
 * mutex. run_until() sets it and waits until the image clears it, which happens at a halt or on
 * exit.
 */
#include "tools/sim/runner.h"

namespace sim {

runner::runner(machine& m, std::function<void()> entry) : m_(m), entry_(std::move(entry)) {}

runner::~runner() {
  if (!started_) {
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!exited_) {
      // Gives the image a turn with stopping_ set, so its waiting halt() throws stop_request and
      // entry_ unwinds to exit.
      stopping_ = true;
      image_turn_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return exited_; });
    }
  }
  thread_.join();
}

void runner::image_thread() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The thread is created under the lock but waits here for its first turn, which run_until()
    // grants right after starting it.
    cv_.wait(lock, [this] { return image_turn_; });
  }
  std::exception_ptr error;
  try {
    entry_();
  } catch (const stop_request&) {
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = error;
  exited_ = true;
  image_turn_ = false;
  cv_.notify_all();
}

void runner::halt() {
  std::unique_lock<std::mutex> lock(mutex_);
  image_turn_ = false;
  cv_.notify_all();
  cv_.wait(lock, [this] { return image_turn_; });
  if (stopping_) {
    throw stop_request{};
  }
}

void runner::run_until(cycles t) {
  if (exited_) {
    return;
  }
  m_.set_halt(t, [this] { halt(); });
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) {
    started_ = true;
    thread_ = std::thread([this] { image_thread(); });
  }
  image_turn_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return !image_turn_; });
  // Halted (or exited): accesses made by the test thread now do not halt.
  m_.set_halt(kNever, nullptr);
  if (error_) {
    std::exception_ptr e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
  }
}

}  // namespace sim
