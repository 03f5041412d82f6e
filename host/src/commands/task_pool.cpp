// The blocking pool: threads that grow with the queue and leave when idle, and the task replies.
#include "commands/task_pool.h"

#include <exception>
#include <system_error>
#include <thread>

namespace vantrel {

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // A woken thread counts as waiting until it takes a job, so compare with the jobs queued: two
  // jobs submitted back to back must not both count on the one thread that is waking up.
  if (waiting_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  if (threads_ >= kMaxThreads) return;  // a thread takes it when one is free
  ++threads_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    --threads_;
    if (threads_ == 0) {
      // No worker will ever take it: run it here rather than never reply.
      std::function<void()> mine = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      mine();
    }
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    bool got = wake_.wait_for(lock, idle_limit_, [this] { return !queue_.empty(); });
    --waiting_;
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

namespace {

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

Reply run_task_here(const std::string& command, const std::function<Reply()>& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    return Reply::error(task_failure_text(command, e.what()));
  } catch (...) {
    return Reply::error(task_failure_text(command, nullptr));
  }
}

void run_blocking(std::function<void()> job) { pool().submit(std::move(job)); }

void run_task(std::string command, std::function<Reply()> job, Responder respond) {
  pool().submit([command = std::move(command), job = std::move(job), respond = std::move(respond)] {
    respond(run_task_here(command, job));
  });
}

}  // namespace vantrel
