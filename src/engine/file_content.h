#pragma once
// FileContent: the content of one old or new file while the delta builder compares them.
//
// A large file is mapped (read only, private), never copied into the heap; a small one is read
// into a buffer of its own, which costs less than a mapping. Either way data() holds size()
// bytes until clear() or the destructor. A test may put bytes in directly with assign().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/sha256.h"
#include "platform/status.h"

namespace tlm {

class FileContent {
 public:
  // Files above this size are mapped.
  static constexpr uint64_t kMapAbove = 1 << 20;

  FileContent() = default;
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  // Takes the first `size` bytes of `file` (its whole length, checked by the caller).
  [[nodiscard]] Status Load(File& file, uint64_t size);
  template <class It>
  void assign(It first, It last) {
    clear();
    m_owned.assign(first, last);
    m_data = m_owned.data();
    m_size = m_owned.size();
  }
  void clear();

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const uint8_t* begin() const { return m_data; }
  const uint8_t* end() const { return m_data + m_size; }

 private:
  FileMapping m_mapping;
  std::vector<uint8_t> m_owned;
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// `bytes` zeroed bytes from calloc, advised as huge pages when large; throws std::bad_alloc
// when there is no memory (as a vector would).
void* AllocateZeroed(size_t bytes);

// A table of `count` zero-filled entries of a trivial type for the builders' indexes. A large one
// comes straight from fresh (zeroed) pages, asked for in huge pages: the builders touch their
// tables all over at random, and huge pages spare most of the page faults and page walks.
template <class T>
class ZeroedTable {
 public:
  explicit ZeroedTable(size_t count)
      : m_entries(static_cast<T*>(AllocateZeroed(count * sizeof(T)))), m_count(count) {}
  ~ZeroedTable() { std::free(m_entries); }
  ZeroedTable(const ZeroedTable&) = delete;
  ZeroedTable& operator=(const ZeroedTable&) = delete;

  T& operator[](size_t i) { return m_entries[i]; }
  const T& operator[](size_t i) const { return m_entries[i]; }
  size_t size() const { return m_count; }

 private:
  T* m_entries;
  size_t m_count;
};

// The byte sums and, when asked, the digests (chunked_digest.h) of a build's old and new contents.
// For large contents they are worked out on other threads while the caller looks for pieces: the
// chunks of both contents (kDigestChunk bytes each) are shared out among one thread fewer than
// the workers, each chunk measured on its own, and Wait() joins each content's chunks in order;
// with one worker everything is done on the caller's thread. The threads only read the contents
// and write the measures of the chunks they took. Both contents must stay loaded until Wait() has
// returned (the destructor waits too).
class ContentDigests {
 public:
  struct Digests {
    uint32_t oldSum = 0;
    uint32_t newSum = 0;
    Sha256Digest oldHash{};
    Sha256Digest newHash{};
  };
  // Contents of at least this many bytes together get threads.
  static constexpr uint64_t kThreadFrom = 1 << 20;

  ContentDigests() = default;
  ContentDigests(const ContentDigests&) = delete;
  ContentDigests& operator=(const ContentDigests&) = delete;
  ~ContentDigests() { Stop(); }

  // Starts the work on `old` (nullptr for a file without an old version) and `now`; small
  // contents, a single worker, or threads that cannot be started, are done here and now.
  void Start(const FileContent* old, const FileContent& now, bool withHashes, unsigned workers = 2);
  // The results, once the work is done.
  const Digests& Wait();
  // Gives up the work (the results are then meaningless) and waits for the threads.
  void Stop();

 private:
  struct Chunk {
    uint32_t sum = 0;
    Sha256Digest hash{};
    bool done = false;  // written by the thread that took the chunk
  };
  // Measures chunks until none is left to take (or the work is given up).
  void Work();
  void Measure(size_t index);
  void Join();

  const FileContent* m_old = nullptr;
  const FileContent* m_new = nullptr;
  bool m_withHashes = false;
  std::atomic<bool> m_stop{false};
  // The new content's chunks, then the old one's.
  std::vector<Chunk> m_chunks;
  size_t m_newChunks = 0;
  std::atomic<size_t> m_next{0};
  std::vector<std::thread> m_threads;
  Digests m_digests;
};

}  // namespace tlm
