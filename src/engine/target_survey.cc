#include "engine/target_survey.h"

#include <sys/stat.h>

#include <new>
#include <system_error>
#include <utility>

#include "platform/file_io.h"

namespace tlm {

TargetSurvey SurveyTarget(FileSystem& files, const SurveyRequest& request) {
  TargetSurvey survey;
  struct stat st {};
  survey.exists = files.Stat(-1, request.path, &st) == 0;
  if (survey.exists) survey.mode = st.st_mode;
  // Only a regular file is opened: a fifo or a device could block the run for ever. A new file's
  // absence is expected; an old file's name is opened all the same, and its absence shows there.
  if (survey.exists ? !S_ISREG(st.st_mode) : request.newFile) return survey;
  auto file = File::Open(files, request.path, OpenMode::kRead);
  if (!file) return survey;
  survey.opened = true;
  auto length = file->Size();
  if (!length) return survey;
  const bool oldSize = !request.newFile && *length == request.oldSize;
  if (!oldSize && *length != request.newSize) return survey;
  // One byte more than expected tells a file that grew meanwhile, without reading all of it.
  if (!MeasureContent(*file, request.withHash, &survey.content, *length + 1)) return survey;
  survey.measured = true;
  return survey;
}

SurveyAhead::SurveyAhead(FileSystem& files) : m_files(files) {
  try {
    m_thread = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No second thread to be had: Queue() surveys on the caller's thread.
  }
}

SurveyAhead::~SurveyAhead() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;  // what is still queued is not surveyed any more
  }
  m_changed.notify_all();
  m_thread.join();
}

void SurveyAhead::Queue(SurveyRequest request) {
  if (!m_thread.joinable()) {
    TargetSurvey survey = SurveyTarget(m_files, request);
    m_done.push_back({std::move(request), std::move(survey), true});
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
  }
  m_changed.notify_all();
}

TargetSurvey SurveyAhead::Take() {
  Finding finding;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_done.empty(); });
    finding = std::move(m_done.front());
    m_done.pop_front();
  }
  // The thread ran out of memory on this one: it is surveyed here instead.
  if (!finding.surveyed) finding.survey = SurveyTarget(m_files, finding.request);
  return finding.survey;
}

void SurveyAhead::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_requests.empty() || m_stop; });
    if (m_stop) return;
    Finding finding{std::move(m_requests.front()), {}, false};
    m_requests.pop_front();
    lock.unlock();
    try {
      finding.survey = SurveyTarget(m_files, finding.request);
      finding.surveyed = true;
    } catch (const std::bad_alloc&) {
      // Left to Take(), on the caller's thread.
    }
    lock.lock();
    m_done.push_back(std::move(finding));
    m_changed.notify_all();
  }
}

}  // namespace tlm
