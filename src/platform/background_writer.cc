/*
 * Queues caller-owned buffers under one mutex and writes them first in, first out on a worker
 * thread. Add() feeds the queue, Work() drains it, and the count of finished buffers releases
 * WaitFor() and Finish(). The first error is kept and turns later writes into mere counting.
 */
#include "platform/background_writer.h"

#include <system_error>
#include <utility>

namespace tlm {

BackgroundWriter::BackgroundWriter(File& out, uint64_t writebackStep)
    : m_out(out), m_writebackStep(writebackStep) {
  try {
    m_thread = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // Written on the caller's thread instead.
  }
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_work.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void BackgroundWriter::Add(const uint8_t* data, size_t size) {
  ++m_count;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_thread.joinable()) {
    if (m_error.ok()) m_error = WriteOne(Buffer{data, size});
    ++m_done;
    return;
  }
  m_waiting.push_back(Buffer{data, size});
  lock.unlock();
  m_work.notify_one();
}

void BackgroundWriter::WaitFor(size_t index) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Buffers finish in order, so a count is enough: index 2 is free once m_done reaches 3.
  m_written.wait(lock, [&] { return m_done > index; });
}

bool BackgroundWriter::Failed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_error.ok();
}

Status BackgroundWriter::Finish() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_written.wait(lock, [&] { return m_done == m_count; });
  return m_error;
}

Status BackgroundWriter::WriteOne(const Buffer& buffer) {
  if (Status st = m_out.WriteAll(buffer.data, buffer.size); !st) return st;
  m_writtenBytes += buffer.size;
  // With a step of 100 and buffers of 60, the second write starts bytes 0 to 120 and the count
  // restarts there.
  if (m_writebackStep > 0 && m_writtenBytes - m_handedToDisk >= m_writebackStep) {
    m_out.StartWriteback(m_handedToDisk, m_writtenBytes - m_handedToDisk);
    m_handedToDisk = m_writtenBytes;
  }
  return Status::Ok();
}

void BackgroundWriter::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_work.wait(lock, [this] { return !m_waiting.empty() || m_stop; });
    // Testing the queue rather than m_stop lets the destructor's stop drain what is still queued.
    if (m_waiting.empty()) return;  // stopped, with nothing left to write
    const Buffer buffer = m_waiting.front();
    m_waiting.pop_front();
    const bool failed = !m_error.ok();
    lock.unlock();
    // A skipped buffer still raises m_done below; otherwise waiters would hang after a failure.
    Status st = failed ? Status::Ok() : WriteOne(buffer);
    lock.lock();
    if (!st && m_error.ok()) m_error = std::move(st);
    ++m_done;
    m_written.notify_all();
  }
}

}  // namespace tlm
