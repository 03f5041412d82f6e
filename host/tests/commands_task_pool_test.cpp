// The blocking pool: a job never waits behind a busy thread while the pool may grow.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "commands/task_pool.h"

using namespace vantrel;
using namespace std::chrono_literals;

TEST(BlockingPool, AQuickJobDoesNotWaitBehindASlowOneSubmittedJustBefore) {
  // The race needs the one idle thread still waking up when the second job comes, so it is run a
  // few times; a pool that reuses the waking thread for both fails nearly every round.
  for (int round = 0; round < 20; ++round) {
    // The pool's threads outlive this test, so the pool must too.
    auto* pool = new BlockingPool(200ms);
    auto warmed = std::make_shared<std::promise<void>>();
    pool->submit([warmed] { warmed->set_value(); });
    warmed->get_future().wait();
    std::this_thread::sleep_for(5ms);  // the one thread is back waiting for work

    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto quick = std::make_shared<std::promise<void>>();
    pool->submit([released] { released.wait(); });
    pool->submit([quick] { quick->set_value(); });
    const bool quick_ran = quick->get_future().wait_for(10s) == std::future_status::ready;
    release->set_value();
    ASSERT_TRUE(quick_ran) << "round " << round << ": the quick job waited for the slow one";
  }
}
