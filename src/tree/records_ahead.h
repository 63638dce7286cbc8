#pragma once
// RecordsAhead: the records of a build's small file pairs, built ahead of the run that writes
// them, on worker threads, and handed to the run in walk order.
//
// The run (CDirDiff::MakeRecords) goes through the files in walk order on its own thread, which
// alone shows progress, asks the cancel question, shows messages and writes records. Items the
// plan marks kAhead (small pairs, whose own build never starts a thread) are built meanwhile by the
// workers (one fewer than the run's worker count) in walk order, and by the run's thread while it
// waits for one a worker is still building. Such an item is built with a context of its own: a
// prompt that keeps what the build shows, logging off and no progress. When the run reaches it, it
// shows what was kept and takes the record, so a failing file is reported when the run reaches it,
// with the same message, and the records before it are written as they were.
//
// An item marked kRun is built by the run itself when it reaches it, with the run's context and
// progress (a large pair, which puts every core to work inside its own build): nothing is built
// ahead past it until the run has gone beyond it, so that it has the cores to itself. An item
// marked kRunShared is built by the run too, but the workers go on building the items after it
// meanwhile (a pair whose build keeps only two or three threads busy), within a quarter of the
// window's bytes while the run is at it. Items marked kSkip are never built. At most
// kWindowItems items per worker, and kWindowBytes bytes of their
// files per worker (kMaxWindowBytes in all), wait ahead of the run. Which items are built ahead,
// and by which thread, never changes a record: the records are the same for any worker count.
//
// The workers and the run's thread call the build function at the same time for different items:
// it may only read what stays unchanged during the run, and the file system must take calls from
// several threads. When no thread can be had, or a worker runs out of memory, the run and the
// workers left build every item that is left.
//
// A record the run has written is freed by the thread that built it: freed by the run, the
// blocks of each worker's heap would pass through that heap's lock while the worker allocates
// from it, and the run, which every record waits for, would sleep on it (thousands of times in a
// build of 100,000 files on 4 cores).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_patch.h"
#include "platform/log_file.h"
#include "platform/run_context.h"
#include "platform/user_prompt.h"

namespace tlm {

// A prompt that keeps every message for a later Show() and answers every question with No.
class KeptPrompt final : public UserPrompt {
 public:
  void Message(std::string_view text, std::string_view caption, PromptIcon icon,
               PromptOwner owner) override {
    m_kept.push_back({std::string(text), std::string(caption), icon, owner});
  }
  bool AskYesNo(QuestionId, std::string_view, std::string_view, PromptIcon, PromptOwner) override {
    return false;
  }
  bool AskOkCancel(QuestionId, std::string_view, std::string_view, PromptIcon,
                   PromptOwner) override {
    return false;
  }
  // How many messages are kept; DropFrom(count) forgets those kept after that count was taken.
  size_t Count() const { return m_kept.size(); }
  void DropFrom(size_t count) {
    if (count < m_kept.size())
      m_kept.erase(m_kept.begin() + static_cast<ptrdiff_t>(count), m_kept.end());
  }
  // Shows the kept messages through `prompt`, in the order they came.
  void Show(UserPrompt& prompt) const {
    for (const Kept& m : m_kept) prompt.Message(m.text, m.caption, m.icon, m.owner);
  }

 private:
  struct Kept {
    std::string text, caption;
    PromptIcon icon;
    PromptOwner owner;
  };
  std::vector<Kept> m_kept;
};

class RecordsAhead {
 public:
  enum class Kind : uint8_t { kSkip, kAhead, kRun, kRunShared };
  struct Item {
    Kind kind = Kind::kRun;
    uint64_t bytes = 0;  // both files' sizes
  };
  // One record built ahead, with the context it was built in.
  struct Built {
    explicit Built(FileSystem& files) : ctx(prompt, log, files), record(ctx) {
      ctx.workers = 1;  // a small pair's build starts no thread
    }
    KeptPrompt prompt;
    LogFile log;  // off
    RunContext ctx;
    CFilePatch record;
    int result = 0;        // what CFilePatch::Build returned
    unsigned builder = 0;  // the thread that built it: 0 the run's, k the k-th worker
    uint64_t bytes = 0;    // the item's bytes in the plan
  };
  // Hands a record taken from Take back when it goes: to the thread that built it, to be freed
  // there.
  struct GiveBack {
    RecordsAhead* ahead = nullptr;
    void operator()(Built* built) const;
  };
  using BuiltPtr = std::unique_ptr<Built, GiveBack>;
  // Builds item `index` into `record` (whose context is the item's own) without progress, on
  // thread `builder` (0: the run's, 1 to the worker count - 1: a worker's); the result of
  // CFilePatch::Build.
  using BuildFunction = std::function<int(size_t index, CFilePatch& record, unsigned builder)>;

  static constexpr size_t kWindowItems = 128;
  static constexpr uint64_t kWindowBytes = uint64_t(8) << 20;
  static constexpr uint64_t kMaxWindowBytes = uint64_t(32) << 20;

  // `workers`: the run's worker count, the run's own thread included (at least 1).
  RecordsAhead(std::vector<Item> plan, FileSystem& files, BuildFunction build,
               unsigned workers = 2);
  RecordsAhead(const RecordsAhead&) = delete;
  RecordsAhead& operator=(const RecordsAhead&) = delete;
  ~RecordsAhead() { Stop(); }

  // Starts the workers when there are items to build ahead.
  void Start();
  // The record of item `index`, built ahead; null when the run builds the item itself. Items are
  // taken in increasing order; taking one says the run is done with every item before it.
  // The record goes back to its builder when the run lets it go, which must be before Stop.
  BuiltPtr Take(size_t index);
  // Ends the workers (items they are building are finished and thrown away) and waits for them.
  void Stop();

 private:
  static constexpr size_t kNone = SIZE_MAX;
  enum class State : uint8_t { kOpen, kClaimed, kDone };

  // Written records waiting to be freed by a worker, at most this many bytes of the plan's each:
  // more are freed by the run, so that a worker held back keeps little memory.
  static constexpr uint64_t kWrittenBytes = uint64_t(1) << 20;

  // A worker claims up to this many items at once, of at most kClaimBytes of the plan's bytes
  // (the first item whatever its size), and hands them to the run together when all are built,
  // or as soon as the run waits for one: a lock taken twice for every record kept the threads
  // waiting on each other.
  static constexpr size_t kClaimItems = 8;
  static constexpr uint64_t kClaimBytes = uint64_t(1) << 20;
  // An item built ahead: its record, or null when memory ran out (the item is left to the run).
  struct Finished {
    size_t index;
    std::unique_ptr<Built> built;
  };

  void Work(unsigned builder);
  size_t ClaimLocked();
  // Claims items for one worker into `claimed`; false when none can be claimed now.
  bool ClaimBatchLocked(std::vector<size_t>& claimed);
  // Builds item `index` on thread `builder` (0: the run's); null when memory ran out.
  std::unique_ptr<Built> BuildOne(size_t index, unsigned builder);
  // Hands `finished` to the run and empties it; true when the run waits for one of them.
  bool PublishLocked(std::vector<Finished>& finished);
  // Whether the run waits for one of `finished`, as far as this thread sees without the lock.
  bool RunSeemsToWaitFor(const std::vector<Finished>& finished) const;
  // Files the records given back since the last call with the workers that built them; those
  // that do not fit are moved to `overflow`, for the run to free.
  void PassWrittenLocked(std::vector<std::unique_ptr<Built>>& overflow);

  const std::vector<Item> m_plan;
  FileSystem& m_files;
  const BuildFunction m_build;
  const unsigned m_workers;
  size_t m_windowItems = kWindowItems;
  uint64_t m_windowBytes = kWindowBytes;

  std::mutex m_mutex;
  std::condition_variable m_forWorkers;  // idle workers wait here
  std::condition_variable m_forRun;      // the run waits here for an item a worker builds
  size_t m_idleWorkers = 0;
  std::atomic<size_t> m_runWaitsFor{kNone};  // written under m_mutex
  bool m_windowFull = false;  // a claim found no room since the workers were last woken
  std::vector<State> m_state;
  std::vector<std::unique_ptr<Built>> m_built;
  size_t m_next = 0;     // the next item to consider building ahead
  size_t m_current = 0;  // the item the run is at
  size_t m_aheadItems = 0;
  uint64_t m_aheadBytes = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
  struct Written {
    std::vector<std::unique_ptr<Built>> records;
    uint64_t bytes = 0;
  };
  std::vector<Written> m_written;                   // by worker (builder - 1), under m_mutex
  std::vector<std::unique_ptr<Built>> m_givenBack;  // the run's own, not yet passed on
};

}  // namespace tlm
