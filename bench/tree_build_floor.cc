// The least a classic tree build must do, step by step, on N threads: what bounds
// `tlm build OLD NEW` on a tree of many small files once its own overhead is gone.
//
//   ninja -C build tree_build_floor
//   taskset -c 0-3 build/bench/tree_build_floor 4 STEP OLD NEW [DOCUMENT]
//
// STEP 0: statx, open, read and close of every new file and of its old counterpart, by names in
//         folders held open (the system calls a build cannot do without);
// STEP 1: and both contents compared;
// STEP 2: and, for a pair that differs, the SHA-256 of both contents, the byte sum of the new and
//         the gap statistics of the old that choose the anchor byte;
// STEP 3: and DOCUMENT (the uncompressed patch document, e.g. the gzip member of a patch made by
//         tlm build, decompressed) deflated at libdeflate's level 6 in 8 chunks on the N threads.
// The walk of the new folder and the pairing come before the clock starts.
#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Pair {
  int oldFolder;
  int newFolder;
  std::string name;
};

// The per-byte work of the anchor statistics (a count and the sum of squared gaps per value).
uint64_t GapStatistics(const uint8_t* data, size_t n) {
  std::array<uint64_t, 256> state{}, squares{};
  for (size_t p = 0; p < n; ++p) {
    const uint8_t v = data[p];
    const uint64_t s = state[v];
    const uint64_t gap = p + 1 - (s & 0xFFFFFFFFu);
    squares[v] += gap * gap;
    state[v] = s + (uint64_t(1) << 32) + gap;
  }
  uint64_t mixed = 0;
  for (int v = 0; v < 256; ++v) mixed += squares[v] ^ state[v];
  return mixed;
}

// statx, open, read and close of `name` in `folder`; false when it is not there.
bool ReadWhole(int folder, const char* name, std::vector<uint8_t>& content) {
  struct statx sx {};
  if (folder < 0 || statx(folder, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  content.resize(sx.stx_size);
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = read(fd, content.data(), content.size());
  close(fd);
  content.resize(got < 0 ? 0 : size_t(got));
  return true;
}

double Seconds(std::chrono::steady_clock::time_point from,
               std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s THREADS STEP OLD NEW [DOCUMENT]\n", argv[0]);
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[1]));
  const int step = std::atoi(argv[2]);
  const fs::path oldRoot = argv[3], newRoot = argv[4];

  std::vector<Pair> pairs;
  std::map<std::string, std::pair<int, int>> folders;  // relative folder -> old, new descriptors
  for (const auto& entry : fs::recursive_directory_iterator(newRoot)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path().parent_path(), newRoot).string();
    auto at = folders.find(relative);
    if (at == folders.end()) {
      const int newFd = open(entry.path().parent_path().c_str(), O_PATH | O_DIRECTORY);
      const int oldFd = open((oldRoot / relative).c_str(), O_PATH | O_DIRECTORY);
      at = folders.emplace(relative, std::make_pair(oldFd, newFd)).first;
    }
    pairs.push_back({at->second.first, at->second.second, entry.path().filename().string()});
  }
  std::vector<uint8_t> document;
  if (step >= 3 && argc > 5) {
    std::ifstream in(argv[5], std::ios::binary);
    document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::atomic<size_t> next{0};
  std::atomic<uint64_t> kept{0}, differing{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      std::vector<uint8_t> oldContent, newContent;
      uint64_t mixed = 0, changed = 0;
      constexpr size_t kPerClaim = 16;
      for (size_t from; (from = next.fetch_add(kPerClaim)) < pairs.size();) {
        for (size_t i = from; i < std::min(pairs.size(), from + kPerClaim); ++i) {
          const Pair& p = pairs[i];
          ReadWhole(p.newFolder, p.name.c_str(), newContent);
          const bool oldThere = ReadWhole(p.oldFolder, p.name.c_str(), oldContent);
          if (step < 1) continue;
          if (oldThere && oldContent == newContent) continue;
          ++changed;
          if (step < 2) continue;
          uint8_t digest[SHA256_DIGEST_LENGTH];
          SHA256(newContent.data(), newContent.size(), digest);
          mixed += digest[0];
          for (uint8_t b : newContent) mixed += b;
          if (oldThere) {
            SHA256(oldContent.data(), oldContent.size(), digest);
            mixed += digest[0] + GapStatistics(oldContent.data(), oldContent.size());
          }
        }
      }
      kept += mixed;
      differing += changed;
    });
  }
  for (std::thread& t : pool) t.join();
  const auto filesDone = std::chrono::steady_clock::now();

  size_t packed = 0;
  if (!document.empty()) {
    constexpr size_t kChunks = 8;
    std::vector<std::vector<uint8_t>> out(kChunks);
    std::atomic<size_t> chunk{0};
    std::vector<std::thread> packers;
    for (int t = 0; t < threads; ++t) {
      packers.emplace_back([&] {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        for (size_t k; (k = chunk.fetch_add(1)) < kChunks;) {
          const size_t from = document.size() * k / kChunks;
          const size_t to = document.size() * (k + 1) / kChunks;
          out[k].resize(libdeflate_deflate_compress_bound(c, to - from));
          out[k].resize(libdeflate_deflate_compress(c, document.data() + from, to - from,
                                                    out[k].data(), out[k].size()));
        }
        libdeflate_free_compressor(c);
      });
    }
    for (std::thread& t : packers) t.join();
    for (const auto& o : out) packed += o.size();
  }
  const auto end = std::chrono::steady_clock::now();
  std::printf(
      "threads %d step %d: %zu pairs, %llu differ; files %.3f s, document %.3f s (%zu bytes), "
      "total %.3f s (%llu)\n",
      threads, step, pairs.size(), static_cast<unsigned long long>(differing.load()),
      Seconds(start, filesDone), Seconds(filesDone, end), packed, Seconds(start, end),
      static_cast<unsigned long long>(kept.load() & 1));
  return 0;
}
