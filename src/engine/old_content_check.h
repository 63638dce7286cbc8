#pragma once
// The last look at a target before it is rebuilt: is it still the old file (size and byte sum)?
// The pre-check compared it already, but the file may have changed since. For a large target the
// bytes are measured on a second thread while the caller rebuilds the new file from the same open
// file; the rebuilt file may replace the target only once Passed() has said yes. Both read the
// file positionally, so neither moves the other's place.

#include <cstdint>
#include <thread>

#include "platform/file_io.h"

namespace tlm {

class OldContentCheck {
 public:
  // Starts measuring `file`, which must stay open until the check is destroyed; on a second
  // thread when `beside` is set (and a thread can be had), else at once.
  OldContentCheck(File& file, uint32_t size, uint32_t sum, bool beside);
  ~OldContentCheck();
  OldContentCheck(const OldContentCheck&) = delete;
  OldContentCheck& operator=(const OldContentCheck&) = delete;

  // Whether the file was the old file; waits for the measurement.
  bool Passed();

 private:
  void Measure();

  File& m_file;
  uint32_t m_size;
  uint32_t m_sum;
  bool m_passed = false;
  std::thread m_thread;
};

}  // namespace tlm
