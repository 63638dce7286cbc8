#pragma once
// Independent parts of one piece of work on up to `workers` threads at once, the caller's among
// them: `part(k)` is called once for every k in [0, parts), in no set order. Each part must do
// its whole work on every call and write only what is its own, so that the result never depends
// on how the parts were shared. When fewer threads can be had, the threads there are take more
// parts; a part that runs out of memory on a thread of its own is done again on the caller's
// thread after the others (where running out of memory throws as usual).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tlm {

template <class Part>
void InParts(size_t parts, unsigned workers, Part&& part) {
  if (parts == 0) return;
  const size_t threads = std::min<size_t>(parts, workers == 0 ? 1 : workers) - 1;
  if (threads == 0) {
    for (size_t k = 0; k < parts; ++k) part(k);
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<char> failed(parts, 0);  // written only by the thread that took the part
  auto take = [&](bool own) {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
      if (own) {
        part(k);
        continue;
      }
      try {
        part(k);
      } catch (const std::bad_alloc&) {
        failed[k] = 1;
      }
    }
  };
  std::vector<std::thread> started;
  // The threads are waited for even when a part on the caller's thread throws.
  struct Join {
    std::vector<std::thread>& threads;
    ~Join() {
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } join{started};
  try {
    started.reserve(threads);
    for (size_t t = 0; t < threads; ++t) started.emplace_back(take, false);
  } catch (const std::system_error&) {
    // No more threads to be had: those there are share the parts.
  } catch (const std::bad_alloc&) {
  }
  take(true);
  for (std::thread& t : started) t.join();
  for (size_t k = 0; k < parts; ++k)
    if (failed[k]) part(k);
}

}  // namespace tlm
