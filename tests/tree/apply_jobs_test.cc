// The jobs of an apply run: done on the workers or by the run while it waits, taken back in the
// order they were added; slow work is left to the workers while one is free of slow work.

#include "tree/apply_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/log_file.h"
#include "support/scripted_prompt.h"

namespace tlm {
namespace {

using test::ScriptedPrompt;

struct TestJob final : ApplyJobs::Job {
  TestJob(RunContext& run, int index, std::function<void()> work)
      : Job(run, index, nullptr), work(std::move(work)) {}
  void Run() override {
    thread = std::this_thread::get_id();
    if (work) work();
  }
  std::function<void()> work;
  std::thread::id thread;
};

// Adds jobs of the given slowness; the first pauses, and with workers it is at work on one of
// them before the others are added.
void AddJobs(ApplyJobs& jobs, RunContext& ctx, unsigned workers, const std::vector<bool>& slow) {
  std::atomic<bool> started{false};
  auto pause = [&started] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  for (size_t i = 0; i < slow.size(); ++i) {
    auto job = std::make_unique<TestJob>(ctx, static_cast<int>(i),
                                         i == 0 ? std::function<void()>(pause) : nullptr);
    job->slow = slow[i];
    jobs.Add(std::move(job));
    while (i == 0 && workers > 1 && !started) std::this_thread::yield();
  }
}

// The threads that did each job, in the order the run took them back (which checks that order).
std::vector<std::thread::id> TakeAll(ApplyJobs& jobs, size_t count) {
  std::vector<std::thread::id> threads;
  for (size_t i = 0; i < count; ++i) {
    auto done = jobs.TakeFront({});
    if (!done) break;
    auto& job = static_cast<TestJob&>(*done);
    EXPECT_EQ(job.index, static_cast<int>(i));
    threads.push_back(job.thread);
  }
  EXPECT_EQ(jobs.TakeFront({}), nullptr);
  return threads;
}

TEST(ApplyJobsTest, TheRunLeavesSlowJobsToWorkersThatAreFreeOfSlowWork) {
  ScriptedPrompt prompt;
  LogFile log;
  RunContext ctx{prompt, log};
  const auto self = std::this_thread::get_id();
  for (unsigned workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    {
      // While the first, quick one keeps a worker busy the run looks for other work: the slow
      // one is not that work, unless there is no worker at all.
      const std::vector<bool> slow = {false, true, false};
      ApplyJobs jobs(workers);
      AddJobs(jobs, ctx, workers, slow);
      auto threads = TakeAll(jobs, slow.size());
      ASSERT_EQ(threads.size(), slow.size());
      EXPECT_EQ(threads[1] == self, workers == 1);
    }
    {
      // Once every worker is at slow work, the run takes the next slow one itself.
      const std::vector<bool> slow = {true, true};
      ApplyJobs jobs(workers);
      AddJobs(jobs, ctx, workers, slow);
      auto threads = TakeAll(jobs, slow.size());
      ASSERT_EQ(threads.size(), slow.size());
      EXPECT_EQ(threads[1] == self, workers <= 2);
    }
  }
}

}  // namespace
}  // namespace tlm
