#pragma once
// TargetSurvey: what the pre-check needs to know of a record's target, found by reading only:
// whether something is at the name and what kind of thing, and for a regular file of the old or
// the new size its measured content. SurveyAhead finds it on a second thread a few records ahead
// of the pre-check, which takes the findings in the order the records were queued; the pre-check
// decides (CFilePatch::PreCheck) and shows what there is to show on its own thread.
//
// A survey never asks, shows or logs anything: it only calls the file system it was given, and
// only to look (stat, open for reading, read, close), so it may run beside the calls of the
// thread that reads the records.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "engine/rebuild.h"
#include "platform/file_system.h"

namespace tlm {

// What to survey: a copy of the record's fields the survey reads.
struct SurveyRequest {
  std::string path;  // the target's host path
  bool newFile = false;
  uint32_t oldSize = 0;
  uint32_t newSize = 0;
  bool withHash = false;  // the record carries digests: measure the SHA-256 too
};

struct TargetSurvey {
  bool exists = false;  // stat (following links) found something at the name
  mode_t mode = 0;      // its kind and permission bits, when it exists
  bool opened = false;  // a regular file was opened for reading
  // Its content was read to the end, or one byte past the old or the new size, whichever its
  // size matched when opened; unset when it matched neither or could not be read.
  bool measured = false;
  MeasuredContent content;
};

// Surveys on the caller's thread.
TargetSurvey SurveyTarget(FileSystem& files, const SurveyRequest& request);

// Surveys queued targets on a thread of its own, in the order queued; without a thread to be had,
// Queue() surveys on the caller's thread. Requests are copied; the file system must outlive the
// object. Destroying it drops what is still queued and waits for the survey under way.
class SurveyAhead {
 public:
  explicit SurveyAhead(FileSystem& files);
  ~SurveyAhead();
  SurveyAhead(const SurveyAhead&) = delete;
  SurveyAhead& operator=(const SurveyAhead&) = delete;

  void Queue(SurveyRequest request);
  // The survey of the oldest queued request not yet taken; waits for it. Only after a Queue().
  TargetSurvey Take();

 private:
  void Work();

  struct Finding {
    SurveyRequest request;
    TargetSurvey survey;
    bool surveyed = false;  // false: the thread ran out of memory, Take() surveys it
  };

  FileSystem& m_files;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<SurveyRequest> m_requests;  // queued, not yet surveyed
  std::deque<Finding> m_done;            // surveyed, not yet taken, in order
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace tlm
