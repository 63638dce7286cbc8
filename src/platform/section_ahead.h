#pragma once
// SectionAhead: a section read through another SectionReader that a thread of its own decodes
// a few stretches ahead of the reader. The second format's three piece streams are each read
// through one, so that they are decompressed at once, beside the rebuild of the files: xz
// unpacks some tens of MB a second, and one thread that unpacked all three in turn and rebuilt
// the files between took most of an apply's time.
//
// What the reader gets is exactly what the inner reader hands out, in order, and its errors at
// the place they occur. At most the given number of stretches of kStretchSize bytes wait. When no
// thread can be started the inner reader is read on the caller's thread instead.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/zstd_stream.h"

namespace tlm {

class SectionAhead : public SectionReader {
 public:
  static constexpr size_t kStretchSize = 256 * 1024;

  // Starts decoding `inner` (open, nothing read yet) at once, up to `stretches` ahead.
  explicit SectionAhead(std::unique_ptr<SectionReader> inner, size_t stretches = 8);
  // Stops the thread, also in the middle of the section.
  ~SectionAhead() override;
  SectionAhead(const SectionAhead&) = delete;
  SectionAhead& operator=(const SectionAhead&) = delete;

 protected:
  Status Decode(const uint8_t** data, size_t* size) override;

 private:
  void Work();

  std::unique_ptr<SectionReader> m_inner;
  const size_t m_stretches;
  std::mutex m_mutex;
  std::condition_variable m_room;              // the thread waits for a free stretch
  std::condition_variable m_ready;             // the reader waits for a decoded one
  std::deque<std::vector<uint8_t>> m_decoded;  // in order; an empty one marks the end
  std::vector<std::vector<uint8_t>> m_spare;
  std::vector<uint8_t> m_held;     // the stretch the reader is reading
  Status m_status = Status::Ok();  // the inner reader's error, after the stretches before it
  bool m_finished = false;         // the thread has handed out its last stretch
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace tlm
