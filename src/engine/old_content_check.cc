/*
 * Compares an open file with an expected size and sum, joining any helper thread before the
 * verdict is read.
 */
#include "engine/old_content_check.h"

#include <system_error>

#include "engine/file_patch.h"

namespace tlm {

OldContentCheck::OldContentCheck(File& file, uint32_t size, uint32_t sum, bool beside)
    : m_file(file), m_size(size), m_sum(sum) {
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
  // Destroying a joinable std::thread would terminate the program, and Measure() still uses these
  // members.
  if (m_thread.joinable()) m_thread.join();
}

bool OldContentCheck::Passed() {
  // The join orders the write of m_passed before this read; later calls skip it.
  if (m_thread.joinable()) m_thread.join();
  return m_passed;
}

void OldContentCheck::Measure() {
  m_passed = CFilePatch::IsContent(m_file, m_size, m_sum, nullptr) == 1;
}

}  // namespace tlm
