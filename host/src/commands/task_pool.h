#pragma once
// The blocking pool that runs the task commands' jobs off the main thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "base/reply.h"

namespace vantrel {

// Threads for blocking jobs: a queued job never waits for a busy thread while the pool can grow;
// idle threads leave after idle_limit, so a burst of reads does not keep threads for the life of
// the process. Lives as long as its threads: never destroy one that has run a job.
class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(10)) : idle_limit_(idle_limit) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> job);

 private:
  static constexpr unsigned kMaxThreads = 64;

  void work();

  const std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0;
  unsigned waiting_ = 0;  // threads in the wait for a job, woken or not
};

// Runs job on a thread of the process-wide pool, which must not throw.
void run_blocking(std::function<void()> job);

// Runs job on a thread of the process-wide pool and sends its reply through respond exactly
// once. A job that throws replies with a failure text naming the command and the exception's
// message.
void run_task(std::string command, std::function<Reply()> job, Responder respond);

// The job of a task run on the calling thread, failing as the pool would fail it.
Reply run_task_here(const std::string& command, const std::function<Reply()>& job);

// The reply for a job that ended by throwing.
std::string task_failure_text(const std::string& command, const char* message);

}  // namespace vantrel
