// Shared pieces of the fuzz targets (see fuzz_support.h).

#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/little_endian.h"
#include "platform/private_temp_dir.h"

namespace tlm::fuzz {
namespace {

using le::LoadU16;
using le::LoadU32;

// Sweeping and creating share this prefix, so a run finds the folders that earlier runs left
// behind.
constexpr std::string_view kFuzzFolderPrefix = "tlm-fuzz-";

void RemoveRootAtExit() {
  RemoveTree(PrivateRoot());
}

// The document a reader gets from `stream` (the bytes behind the outer block): gzip members
// decompressed one after another, or the bytes as they stand when they are no gzip stream.
// False when it would be larger than `limit`.
bool Decompress(const uint8_t* data, size_t size, uint64_t limit, std::vector<uint8_t>& out) {
  // Decoding stops at damaged or truncated input and still returns true with the bytes got so far;
  // only passing `limit` gives false.
  out.clear();
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    if (size > limit) return false;
    out.assign(data, data + size);
    return true;
  }
  z_stream z{};
  // Adding 16 makes zlib accept a gzip wrapper only. If the setup fails, `out` is empty and
  // WithinLimits finds no header to read.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return true;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t buffer[65536];
  bool ok = true;
  for (;;) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    int r = inflate(&z, Z_NO_FLUSH);
    size_t got = sizeof buffer - z.avail_out;
    // Tested before the append, so `out` never grows past `limit` and a bomb costs at most one
    // extra buffer of decoding.
    if (out.size() + got > limit) {
      ok = false;
      break;
    }
    out.insert(out.end(), buffer, buffer + got);
    if (r == Z_STREAM_END) {
      // Another member may follow; anything else ends the stream.
      if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) break;
      // The reset keeps next_in and avail_in, so decoding goes on at the next member's first byte.
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (r != Z_OK || (got == 0 && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  return ok;
}

}  // namespace

void Fail(const std::string& message) {
  std::fprintf(stderr, "\n==FUZZ FAILURE== %s\n", message.c_str());
  std::fflush(stderr);
  // abort() runs no atexit handlers, so the private folder stays on disk after a failure.
  std::abort();
}

const fs::path& PrivateRoot() {
  static const fs::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path parent = tmp && *tmp ? tmp : "/tmp";
    // A run that ends in a crash, a timeout or a kill cannot remove its folder; the folder is
    // locked while its run lives, so the next run removes the ones whose runs are gone.
    (void)SweepStalePrivateFolders(RealFileSystem(), parent, kFuzzFolderPrefix);
    // Static, because the folder object must outlive this lambda.
    static auto made = PrivateTempDir::CreateLocked(RealFileSystem(), parent, kFuzzFolderPrefix);
    if (!made) Fail("cannot make the private folder under " + parent.string());
    fs::create_directories(made->path() / "tmp");
    // `parent` was read from TMPDIR above, before this overwrites it; the static `root` keeps
    // later calls from nesting another folder inside.
    setenv("TMPDIR", (made->path() / "tmp").c_str(), 1);
    std::atexit(RemoveRootAtExit);
    return made->path();
  }();
  return root;
}

fs::path CoreTempFolder() {
  return PrivateRoot() / "tmp";
}

std::string WritePatchFiles(const fs::path& folder, const std::string& name, const uint8_t* data,
                            size_t size) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A numbered part left from an earlier input could otherwise stand in for one that this stream
  // does not reach.
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
  auto write = [](const fs::path& path, const uint8_t* bytes, size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    if (!out) Fail("cannot write " + path.string());
  };
  fs::path first = folder / name;
  uint32_t count = size >= 8 ? LoadU32(data) : 0;
  uint32_t partSize = size >= 8 ? LoadU32(data + 4) : 0;
  // A part size of 9 is the least that holds the 8-byte block and one more byte; one of `size` or
  // more leaves nothing for a second file. Such streams are written whole.
  if (count < 2 || count > 64 || partSize < 9 || partSize >= size) {
    write(first, data, size);
    return first.string();
  }
  write(first, data, partSize);
  std::string stem = fs::path(name).stem().string();
  size_t at = partSize;
  // With 250 bytes, count 4 and part size 100, fix.tlm gets bytes 0-99, fix.tl001 100-199 and
  // fix.tl002 200-249; fix.tl003 is not made. With count 2, the bytes from 200 on are dropped.
  for (uint32_t k = 1; k < count && at < size; ++k) {
    size_t n = std::min<size_t>(partSize, size - at);
    char ext[16];
    std::snprintf(ext, sizeof ext, ".tl%03u", k);
    write(folder / (stem + ext), data + at, n);
    at += n;
  }
  return first.string();
}

bool WithinLimits(const uint8_t* data, size_t size, const ScreenLimits& limits) {
  if (size < 8) return true;
  // A stream of the second format is no document of the first: see patch2_screen.h.
  if (size >= 24 && std::memcmp(data + 8, "Trelmont.Patch2", 16) == 0) return true;
  // All slices joined again, without the block: an upper bound of what the reader assembles.
  std::vector<uint8_t> doc;
  if (!Decompress(data + 8, size - 8, limits.maxDocumentBytes, doc)) return false;
  // The smallest document is 726 bytes up to the delete names plus the 6 bytes that start with the
  // record count. Two deletes put that count at 726 + 520 = 1246 and the first record at 1252.
  constexpr size_t kHeaderFixed = 732, kTextField = 260;
  if (doc.size() < kHeaderFixed) return true;
  uint64_t deletes = LoadU16(&doc[724]);
  uint64_t at = 726 + kTextField * deletes;
  if (at + 6 > doc.size()) return true;
  unsigned records = LoadU16(&doc[at]);
  at += 6;
  uint64_t totalNew = 0, pieces = 0;
  for (unsigned r = 0; r < records; ++r) {
    if (at + 10 > doc.size()) return true;
    uint64_t nameLen = LoadU16(&doc[at + 8]);
    uint64_t fields = at + 10 + nameLen;
    if (fields + 52 > doc.size()) return true;
    uint64_t newSize = LoadU32(&doc[fields + 16]);
    // Held in 64 bits, so that the sums and `20 * m` cannot wrap on 32-bit counts.
    uint64_t m = LoadU32(&doc[fields + 44]), n = LoadU32(&doc[fields + 48]);
    if (newSize > limits.maxNewSize) return false;
    totalNew += newSize;
    pieces += m + n;
    // Checked before the walk over the new pieces, so a huge claimed `n` cannot keep that loop
    // running.
    if (totalNew > limits.maxTotalNewSize || pieces > limits.maxPieces) return false;
    // Old pieces take 20 bytes each and are skipped unread; the next bounds check catches an
    // offset past the end. New pieces take 16 bytes plus the length stored at +12, so one with
    // length 5 moves `at` by 21.
    at = fields + 52 + 20 * m;
    for (uint64_t k = 0; k < n; ++k) {
      if (at + 16 > doc.size()) return true;
      at += 16 + uint64_t(LoadU32(&doc[at + 12]));
    }
  }
  return true;
}

TreeState Snapshot(const fs::path& root, const std::string& skip) {
  TreeState state;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    EntryState e;
    e.mode = st.st_mode;
    e.inode = st.st_ino;
    e.links = st.st_nlink;
    if (S_ISREG(st.st_mode)) {
      e.size = static_cast<uint64_t>(st.st_size);
      // Set for regular files only. Folder times stay 0, so Difference does not report a folder
      // merely because an entry was made and removed in it.
      e.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      e.content = bytes.str();
    } else if (S_ISLNK(st.st_mode)) {
      // A separate error code, since an unreadable link in `ec` would end the whole walk.
      std::error_code lec;
      e.content = fs::read_symlink(it->path(), lec).string();
    }
    state[rel] = e;
    // The skipped folder is itself recorded, so its removal or replacement still shows; only its
    // contents are left out.
    if (S_ISDIR(st.st_mode) && rel == skip) it.disable_recursion_pending();
  }
  return state;
}

std::string Difference(const TreeState& before, const TreeState& after) {
  std::string out;
  for (const auto& [name, b] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      out += "removed: " + name + "\n";
      continue;
    }
    const EntryState& a = it->second;
    if (a.mode != b.mode) out += "mode changed: " + name + "\n";
    // Catches a file swapped for another with the same bytes.
    if (a.inode != b.inode) out += "replaced: " + name + "\n";
    // A folder's link count can change with its subfolders, including those of a skipped folder,
    // so it is not compared.
    if (a.links != b.links && !S_ISDIR(b.mode)) out += "link count changed: " + name + "\n";
    if (a.size != b.size || a.content != b.content) out += "content changed: " + name + "\n";
    if (a.mtimeNs != b.mtimeNs) out += "time changed: " + name + "\n";
  }
  for (const auto& [name, a] : after) {
    if (!before.count(name)) out += "new: " + name + "\n";
  }
  return out;
}

void RemoveTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  // A path that does not exist also ends here, as remove_all reports no error for it.
  if (!ec) return;
  // A run may have left a folder without write or search permission.
  fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
  chmod(path.c_str(), 0700);
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st;
    // chmod follows links, so the lstat test keeps it off a link's target, such as a folder
    // outside the tree. The iterator enters a folder on the next increment, after its permissions
    // are back.
    if (lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path, ec);
  if (ec) Fail("cannot remove " + path.string() + ": " + ec.message());
}

}  // namespace tlm::fuzz
