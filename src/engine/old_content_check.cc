#include "engine/old_content_check.h"

#include <system_error>

#include "engine/rebuild.h"

namespace tlm {

OldContentCheck::OldContentCheck(File& file, uint32_t size, uint32_t sum, bool beside)
    : m_file(file), m_size(size), m_sum(sum) {
  auto length = file.Size();
  if (!length || *length != size) return;  // not the old file: nothing to read
  if (beside) {
    try {
      m_thread = std::thread([this] { Measure(); });
      return;
    } catch (const std::system_error&) {
      // No second thread to be had: measured here instead.
    }
  }
  Measure();
}

OldContentCheck::~OldContentCheck() {
  if (m_thread.joinable()) m_thread.join();
}

bool OldContentCheck::Passed() {
  if (m_thread.joinable()) m_thread.join();
  return m_passed;
}

void OldContentCheck::Measure() {
  // One byte more than expected tells a file that grew meanwhile, without reading all of it.
  MeasuredContent measured;
  m_passed = MeasureContentAt(m_file, false, &measured, uint64_t(m_size) + 1) &&
             measured.size == m_size && measured.sum == m_sum;
}

}  // namespace tlm
