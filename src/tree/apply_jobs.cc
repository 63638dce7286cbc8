#include "tree/apply_jobs.h"

#include <system_error>

namespace tlm {

void HandOffPrompt::Message(std::string_view text, std::string_view caption, PromptIcon icon,
                            PromptOwner owner) {
  if (m_to) {
    m_to->Message(text, caption, icon, owner);
  } else {
    m_kept.Message(text, caption, icon, owner);
  }
}

bool HandOffPrompt::AskYesNo(QuestionId id, std::string_view text, std::string_view caption,
                             PromptIcon icon, PromptOwner owner) {
  return m_to && m_to->AskYesNo(id, text, caption, icon, owner);
}

bool HandOffPrompt::AskOkCancel(QuestionId id, std::string_view text, std::string_view caption,
                                PromptIcon icon, PromptOwner owner) {
  return m_to && m_to->AskOkCancel(id, text, caption, icon, owner);
}

void HandOffPrompt::BeginWaitCursor() {
  if (m_to) m_to->BeginWaitCursor();
}

void HandOffPrompt::EndWaitCursor() {
  if (m_to) m_to->EndWaitCursor();
}

void HandOffPrompt::RestoreArrowCursor() {
  if (m_to) m_to->RestoreArrowCursor();
}

void HandOffPrompt::HandOff(UserPrompt& to) {
  PassKept(to);
  m_to = &to;
}

void HandOffPrompt::PassKept(UserPrompt& to) {
  m_kept.Show(to);
  m_kept = KeptPrompt();
}

ApplyJobs::Job::Job(RunContext& run, int index, LogFile* log)
    : index(index), ctx(prompt, log ? *log : quietLog, run.files), record(ctx) {
  ctx.workers = 1;  // one record's work starts no pool of its own
}

ApplyJobs::ApplyJobs(unsigned workers) : m_maxThreads(workers > 1 ? workers - 1 : 0) {}

ApplyJobs::~ApplyJobs() {
  Clear();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_forWorkers.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

void ApplyJobs::StartThreadLocked() {
  try {
    m_threads.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: the run does the jobs itself as it reaches them.
  }
}

void ApplyJobs::Add(std::unique_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    job->m_state = Job::State::kQueued;
    m_jobs.push_back(std::move(job));
    // A thread per job not yet taken back (a worker may be busy with one), up to the count: a
    // run of few records starts few.
    if (m_threads.size() < m_maxThreads && m_threads.size() < m_jobs.size()) {
      StartThreadLocked();
    }
  }
  m_forWorkers.notify_one();
}

size_t ApplyJobs::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_jobs.size();
}

void ApplyJobs::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_forWorkers.wait(lock, [this] { return m_stop || m_nextQueued < m_jobs.size(); });
    if (m_stop) return;
    Job* job = m_jobs[m_nextQueued++].get();
    RunLocked(*job, lock);
    m_forRun.notify_all();
  }
}

std::unique_ptr<ApplyJobs::Job> ApplyJobs::TakeFront(
    const std::function<void(const Job&)>& waiting) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_jobs.empty()) return nullptr;
  Job* front = m_jobs.front().get();
  while (front->m_state != Job::State::kDone) {
    // A job that waits for a worker is done here meanwhile (the oldest first, when no worker
    // has come to it): a run that slept until the oldest job ends would wait for the scheduler
    // as well (a busy machine gives a woken thread its core back only after others had their
    // turn).
    if (m_nextQueued < m_jobs.size() && RunMayTakeLocked(*m_jobs[m_nextQueued])) {
      Job* other = m_jobs[m_nextQueued++].get();
      RunLocked(*other, lock);
      if (waiting && other != front) {
        lock.unlock();
        waiting(*front);
        lock.lock();
      }
      continue;
    }
    if (m_forRun.wait_for(lock, kWaitPoll,
                          [front] { return front->m_state == Job::State::kDone; })) {
      break;
    }
    if (waiting) {
      lock.unlock();
      waiting(*front);
      lock.lock();
    }
  }
  std::unique_ptr<Job> job = std::move(m_jobs.front());
  m_jobs.pop_front();
  --m_nextQueued;
  return job;
}

bool ApplyJobs::RunMayTakeLocked(const Job& job) const {
  return !job.slow || m_slowRunning >= m_threads.size();
}

void ApplyJobs::RunLocked(Job& job, std::unique_lock<std::mutex>& lock) {
  job.m_state = Job::State::kRunning;
  if (job.slow) ++m_slowRunning;
  lock.unlock();
  job.Run();
  lock.lock();
  if (job.slow) --m_slowRunning;
  job.m_state = Job::State::kDone;
}

void ApplyJobs::Clear() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // What no worker has taken goes at once; what one is doing, once it is done.
    while (m_jobs.size() > m_nextQueued) {
      dropped.push_back(std::move(m_jobs.back()));
      m_jobs.pop_back();
    }
    m_forRun.wait(lock, [this] {
      for (const auto& job : m_jobs) {
        if (job->m_state != Job::State::kDone) return false;
      }
      return true;
    });
    for (auto& job : m_jobs) dropped.push_back(std::move(job));
    m_jobs.clear();
    m_nextQueued = 0;
  }
  // The jobs go outside the lock: dropping one may remove its files.
}

}  // namespace tlm
