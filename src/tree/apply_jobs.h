#pragma once
// ApplyJobs: the per-record work of an apply run, done ahead of the run on worker threads and
// taken back by the run in record order.
//
// The run (CDirDiff::ApplyPatch) reads the records on its own thread, which alone shows progress,
// asks questions, shows messages and replaces files. What a record needs that asks nobody (the
// pre-check of its target, CFilePatch::PreCheck; the backup and the rebuilt file of its new
// content, CFilePatch::PrepareApply) is a Job: done by a worker, or by the run itself when it
// reaches a job no worker has taken yet. Every job has a context of its own, whose prompt keeps
// what the work shows until the run reaches the job (HandOffPrompt) and whose log is off (or the
// run's, when the run has no workers). So messages, questions and problems come in record order,
// exactly as from a run that does one record after the other, whatever thread did the work.
//
// The workers call the job's work at the same time for different records: it may only change its
// own record and job, and what it shares (the folder tree, the file system, the patch's work file)
// must take calls from several threads. At most the jobs the run has added wait; the run bounds
// how many.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/file_patch.h"
#include "platform/log_file.h"
#include "platform/run_context.h"
#include "tree/records_ahead.h"

namespace tlm {

// A prompt that keeps every message until HandOff(), then shows them through the prompt it is
// handed to and from then on passes everything to that prompt. While it keeps, questions are
// answered with No and the wait cursor is left alone: the work it serves never asks.
class HandOffPrompt final : public UserPrompt {
 public:
  void Message(std::string_view text, std::string_view caption, PromptIcon icon,
               PromptOwner owner) override;
  bool AskYesNo(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                PromptOwner owner) override;
  bool AskOkCancel(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                   PromptOwner owner) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void RestoreArrowCursor() override;

  // Shows what was kept through `to`, and passes everything later to it.
  void HandOff(UserPrompt& to);
  // Moves what was kept so far to `to` (shown through it) and keeps on keeping.
  void PassKept(UserPrompt& to);
  // Before HandOff: how many messages are kept, and forgetting those kept after such a count
  // (work that was tried and given up shows nothing).
  size_t KeptCount() const { return m_kept.Count(); }
  void DropKeptFrom(size_t count) { m_kept.DropFrom(count); }

 private:
  KeptPrompt m_kept;
  UserPrompt* m_to = nullptr;
};

class ApplyJobs {
 public:
  class Job {
   public:
    // `log`: the log the work writes to; null: none (the work may run on a worker).
    Job(RunContext& run, int index, LogFile* log);
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // The work; called once, on a worker or on the run's thread.
    virtual void Run() = 0;

    const int index;  // the record's number in the patch
    HandOffPrompt prompt;
    LogFile quietLog;  // off
    RunContext ctx;
    CFilePatch record;
    // Bytes of the work done so far, for the run's progress while it waits for the job.
    std::atomic<uint64_t> doneBytes{0};
    // Set by the run before adding: work that takes long (a gzip file deflated again). The run
    // leaves it to a worker while one is free of slow work, since while the run did it no record
    // would be taken back and no job added, and the workers would run dry; once every worker is
    // at slow work, the run takes the next slow one too rather than have it wait for them.
    bool slow = false;

   private:
    friend class ApplyJobs;
    enum class State : uint8_t { kQueued, kRunning, kDone };
    State m_state = State::kQueued;
  };

  // How often the run is called back while it waits for a job a worker is doing.
  static constexpr std::chrono::milliseconds kWaitPoll{50};

  // `workers`: the run's worker count, its own thread included (1: no thread is started).
  explicit ApplyJobs(unsigned workers);
  ~ApplyJobs();
  ApplyJobs(const ApplyJobs&) = delete;
  ApplyJobs& operator=(const ApplyJobs&) = delete;

  // Adds a job behind the others; a worker takes it when one is free.
  void Add(std::unique_ptr<Job> job);
  // Jobs added and not yet taken.
  size_t Size() const;
  // The oldest job, done (on this thread when no worker has taken it yet); null when there is
  // none. While a worker is still at it, this thread does the jobs no worker has taken yet, then
  // waits; `waiting` is called after each of those and every kWaitPoll.
  std::unique_ptr<Job> TakeFront(const std::function<void(const Job&)>& waiting);
  // Drops every job: those no one has taken at once, the others once their work is done.
  void Clear();

 private:
  void Work();
  void StartThreadLocked();
  // Whether the run may do `job` itself now (see Job::slow). Called with the mutex held.
  bool RunMayTakeLocked(const Job& job) const;
  // Runs `job` on this thread, with the mutex held on entry and on return.
  void RunLocked(Job& job, std::unique_lock<std::mutex>& lock);

  const unsigned m_maxThreads;
  mutable std::mutex m_mutex;
  std::condition_variable m_forWorkers;  // idle workers wait here
  std::condition_variable m_forRun;      // the run waits here for a job's end
  std::deque<std::unique_ptr<Job>> m_jobs;
  size_t m_nextQueued = 0;   // the jobs before this one are taken
  size_t m_slowRunning = 0;  // slow jobs at work
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

}  // namespace tlm
