#pragma once
// Two independent pieces of work at once: `second` on a thread of its own while `first` runs on
// the caller's, when `together` says the work is worth a thread. When no thread can be had, or
// `second` runs out of memory on its thread, `second` runs on the caller's thread after `first`,
// so the result never depends on how the work was shared. Each must do its whole work on every
// run and share with the other only what both read.

#include <new>
#include <system_error>
#include <thread>

namespace tlm {

template <class First, class Second>
void BothAtOnce(bool together, First&& first, Second&& second) {
  bool secondDone = false;
  std::thread thread;
  if (together) {
    try {
      thread = std::thread([&] {
        try {
          second();
          secondDone = true;
        } catch (const std::bad_alloc&) {
          // Run again below, on the caller's thread.
        }
      });
    } catch (const std::system_error&) {
      // No second thread to be had: both run here.
    }
  }
  // The thread is waited for even when `first` throws.
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{thread};
  first();
  if (thread.joinable()) thread.join();
  if (!secondDone) second();
}

}  // namespace tlm
