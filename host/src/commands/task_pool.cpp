#include "commands/task_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrel {

namespace {

// Grows a thread per job while none is idle, up to a cap; idle threads leave after a while, so
// a burst of reads does not keep threads for the life of the process.
class BlockingPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
      wake_.notify_one();
    } else if (threads_ < kMaxThreads) {
      ++threads_;
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        --threads_;
        if (threads_ == 0) {
          // No worker will ever take it: run it here rather than never reply.
          std::function<void()> job = std::move(queue_.back());
          queue_.pop_back();
          lock.unlock();
          job();
        }
      }
    }
  }

 private:
  static constexpr unsigned kMaxThreads = 64;
  static constexpr std::chrono::seconds kIdleLimit{10};

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool got = wake_.wait_for(lock, kIdleLimit, [this] { return !queue_.empty(); });
      --idle_;
      if (!got) {
        --threads_;
        return;
      }
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0, idle_ = 0;
};

// Lives as long as the process: detached workers may still hold it while the process exits.
BlockingPool& pool() {
  static BlockingPool* p = new BlockingPool;
  return *p;
}

}  // namespace

std::string task_failure_text(const std::string& command, const char* message) {
  std::string text = "task for command `" + command + "` failed";
  if (message && *message) {
    text += ": ";
    text += message;
  }
  return text;
}

void run_task(std::string command, std::function<Reply()> job, Responder respond) {
  pool().submit([command = std::move(command), job = std::move(job), respond = std::move(respond)] {
    Reply reply;
    try {
      reply = job();
    } catch (const std::exception& e) {
      reply = Reply::error(task_failure_text(command, e.what()));
    } catch (...) {
      reply = Reply::error(task_failure_text(command, nullptr));
    }
    respond(std::move(reply));
  });
}

}  // namespace vantrel
