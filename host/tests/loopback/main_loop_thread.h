#pragma once
// GLib's default main context iterated on a thread of its own, standing in for the GTK main
// thread: the loopback listener's sockets and its replies are handled there.
#include <glib.h>

#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace vantrel::testing {

class MainLoopThread {
 public:
  MainLoopThread() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    std::promise<void> owning;
    auto owned = owning.get_future();
    std::thread([this, &owning] {
      // Once this idle runs, the loop owns the default context, so invokes from elsewhere queue.
      g_idle_add(
          [](gpointer p) {
            static_cast<std::promise<void>*>(p)->set_value();
            return G_SOURCE_REMOVE;
          },
          &owning);
      g_main_loop_run(loop_);
    }).detach();
    owned.wait();
  }

  // Runs fn on the loop's thread and gives its result.
  template <class F>
  auto run(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    struct Job {
      F fn;
      std::promise<R> done;
    } job{std::move(fn), {}};
    auto result = job.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) {
          auto* j = static_cast<Job*>(p);
          j->done.set_value(j->fn());
          return G_SOURCE_REMOVE;
        },
        &job);
    return result.get();
  }

  // One for the whole process; it is never stopped.
  static MainLoopThread& instance() {
    static auto* thread = new MainLoopThread;
    return *thread;
  }

 private:
  GMainLoop* loop_;
};

}  // namespace vantrel::testing
