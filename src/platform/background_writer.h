#pragma once
// BackgroundWriter: writes buffers to a file in the order they are handed over, on a thread of
// its own, while the caller fills the next ones (puts a rebuilt file's next chunk together).
// Writing into the page cache costs as much as reading what is written: on a 1 GB rebuilt file
// the writes took as long as reading the old pieces. (Writing the inflated patch document so
// made no difference: its inflate takes several times as long as its writes.)
//
// A buffer handed over must stay as it is until WaitFor(its index) or Finish() has returned.
// After a failed write nothing more is written; Failed() tells it, Finish() gives the failure.
// When no thread can be had, Add() writes the buffer itself. The file's position is the
// writer's while buffers wait: the caller must not use the file until Finish() has returned.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/file_io.h"

namespace tlm {

class BackgroundWriter {
 public:
  // `writebackStep`: when not 0, every this many bytes written are started on their way to the
  // disk (File::StartWriteback).
  explicit BackgroundWriter(File& out, uint64_t writebackStep = 0);
  ~BackgroundWriter();  // waits for the buffers handed over (written, or passed over)
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Hands over buffer number Count(): `size` bytes at `data`.
  void Add(const uint8_t* data, size_t size);
  size_t Count() const { return m_count; }
  // Waits until buffer `index` (handed over) has been written: it is free again.
  void WaitFor(size_t index);
  bool Failed();
  // Waits for every buffer handed over: the first failure, if any.
  Status Finish();

 private:
  struct Buffer {
    const uint8_t* data;
    size_t size;
  };
  Status WriteOne(const Buffer& buffer);
  void Work();

  File& m_out;
  uint64_t m_writebackStep;
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_written;
  std::deque<Buffer> m_waiting;
  size_t m_count = 0;  // handed over (the caller's own)
  size_t m_done = 0;   // written, or passed over after a failure
  Status m_error = Status::Ok();
  bool m_stop = false;
  uint64_t m_writtenBytes = 0;  // the writing thread's own
  uint64_t m_handedToDisk = 0;
  std::thread m_thread;
};

}  // namespace tlm
