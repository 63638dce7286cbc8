/*
 * Copies the directory and digest sections out of the joined stream into files under
 * PrivateRoot(), then walks the source records and after them the entry records, adding up the
 * sizes they announce. The sources must be read first even though their content is not used,
 * because the entries follow them in the same two readers. False comes only from a passed limit:
 * input that is short or unreadable gives true, and so does running out of entries, which is how
 * the last loop ends.
 */
#include "patch2_screen.h"

#include <cstring>
#include <fstream>
#include <string>

#include "engine/patch2_records.h"
#include "platform/little_endian.h"
#include "platform/patch2_format.h"
#include "platform/xz_stream.h"
#include "platform/zstd_stream.h"

namespace tlm::fuzz {
namespace {
namespace p2 = patch2_format;
constexpr size_t kBlock = 8;
}  // namespace

bool IsSecondFormat(const uint8_t* data, size_t size) {
  return size >= kBlock + p2::kMagicSize &&
         std::memcmp(data + kBlock, p2::kMagic.data(), p2::kMagic.size()) == 0 &&
         data[kBlock + p2::kMagic.size()] == 0;
}

bool SecondFormatWithinLimits(const uint8_t* data, size_t size, const ScreenLimits& limits) {
  if (!IsSecondFormat(data, size)) return true;
  if (size < kBlock + p2::kHeadSize) return true;
  const uint8_t* head = data + kBlock;
  uint64_t lengths[p2::kSectionCount];
  uint64_t offsets[p2::kSectionCount];
  uint64_t at = p2::kHeadSize;
  const uint64_t stream = size - kBlock;
  for (size_t i = 0; i < p2::kSectionCount; ++i) {
    lengths[i] = le::LoadU64(head + p2::kLengthsOffset + 8 * i);
    // `at` never exceeds `stream`, so this subtraction cannot wrap, while `at + lengths[i]` could.
    // With `stream` 100 and `at` 60, a length of 40 is taken and 41 ends the check.
    if (lengths[i] > stream - at) return true;
    offsets[i] = at;
    at += lengths[i];
  }
  // A section read as the apply reads it, from a file of its own: a zstd frame, or an .xz stream
  // where the head's flags say so.
  struct Opened {
    ZstdReader zstd;
    XzReader xz;
    SectionReader* reader = nullptr;
    Result<File> file = Status::Error(ErrorKind::kNotFound, "");
  };
  auto open = [&](size_t section, Opened& o) {
    const fs::path path = PrivateRoot() / ("screen.section" + std::to_string(section));
    {
      // The enclosing block closes the stream, which flushes the bytes before File::Open reads
      // them back.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(head + offsets[section]),
                static_cast<std::streamsize>(lengths[section]));
    }
    o.file = File::Open(path, OpenMode::kRead);
    if (!o.file) return false;
    if (le::LoadU32(head + p2::kFlagsOffset) & p2::XzSectionFlag(section)) {
      if (!o.xz.Open(*o.file, 0, lengths[section])) return false;
      o.reader = &o.xz;
    } else {
      if (!o.zstd.Open(*o.file, 0, lengths[section])) return false;
      o.reader = &o.zstd;
    }
    return true;
  };
  Opened directory, digestSection;
  if (!open(p2::kDirectorySection, directory) || !open(p2::kDigestSection, digestSection)) {
    return true;
  }
  ByteSourceReader in(*directory.reader);
  ByteSourceReader digests(*digestSection.reader);
  uint64_t sources = 0;
  if (!in.Varint(&sources)) return true;
  for (uint64_t i = 0; i < sources; ++i) {
    Patch2Source source;
    if (!ReadPatch2Source(in, digests, &source)) return true;
  }
  uint64_t totalNew = 0, streamed = 0;
  Patch2EntryContext context;
  for (;;) {
    Patch2Entry entry;
    if (!ReadPatch2Entry(in, digests, sources, context, &entry)) return true;
    if (entry.newSize > limits.maxNewSize) return false;
    // Entries that pass singly can fail together: with maxTotalNewSize 100, sizes 60 and 50 stop
    // at the second, with 110.
    totalNew += entry.newSize;
    streamed += entry.controlLength + entry.differenceLength + entry.literalLength;
    if (totalNew > limits.maxTotalNewSize || streamed > limits.maxPieces) return false;
  }
}

}  // namespace tlm::fuzz
