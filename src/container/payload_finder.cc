#include "container/payload_finder.h"

#include <elf.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "container/patch_format.h"
#include "platform/little_endian.h"
#include "platform/patch2_format.h"

namespace tlm {
namespace pf = patch_format;
namespace p2 = patch2_format;
namespace {

constexpr unsigned char kGzipMagic[] = {0x1F, 0x8B, 0x08};
constexpr size_t kScanChunk = 1 << 20;
// Input given to the inflate check: far more than a patch header takes compressed.
constexpr size_t kInflateProbe = 16384;

// Reads up to `size` bytes at `offset`; `*got` is less only at the end of the file.
Status ReadAt(File& file, uint64_t offset, void* data, size_t size, size_t* got) {
  Status st = file.Seek(offset);
  if (!st) return st;
  return file.Read(data, size, got);
}

// True when `stream` (the start of a gzip stream, possibly cut short by the end of this file)
// inflates to the beginning of a patch document, or to a prefix of it when `mayEndEarly` and the
// input ran out first.
bool InflatesToPatchMagic(const std::vector<unsigned char>& stream, bool mayEndEarly) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  unsigned char out[pf::kMagicSize];
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out;
  zs.avail_out = sizeof out;
  int rc = inflate(&zs, Z_SYNC_FLUSH);
  size_t made = sizeof out - zs.avail_out;
  inflateEnd(&zs);
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
  size_t compared = std::min(made, pf::kMagic.size());
  if (std::memcmp(out, pf::kMagic.data(), compared) != 0) return false;
  return compared == pf::kMagic.size() || (mayEndEarly && zs.avail_in == 0);
}

// Whether `stream` (`size` bytes) begins with the magic of the second format; with `mayEndEarly`
// fewer bytes than the magic's are enough when they agree.
bool BeginsSecondFormat(const unsigned char* stream, size_t size, bool mayEndEarly) {
  const std::string magic = std::string(p2::kMagic) + '\0';
  if (size < magic.size() && !mayEndEarly) return false;
  const size_t n = std::min(size, magic.size());
  return n > 0 && std::memcmp(stream, magic.data(), n) == 0;
}

// Whether the marker at `at` is followed by a plausible block, the gzip magic and a stream that
// begins a patch document.
Result<std::optional<OuterBlockLocation>> CheckMarkerAt(File& file, uint64_t at, uint64_t fileLen) {
  OuterBlockLocation where;
  where.blockOffset = at + pf::kMarkerSize;
  where.selfExtracting = true;
  const uint64_t streamAt = where.blockOffset + pf::kOuterBlockSize;
  if (streamAt >= fileLen) return std::optional<OuterBlockLocation>();
  std::vector<unsigned char> bytes(pf::kOuterBlockSize + kInflateProbe);
  size_t got = 0;
  Status st = ReadAt(file, where.blockOffset, bytes.data(), bytes.size(), &got);
  if (!st) return st;
  bytes.resize(got);
  where.partCount = le::LoadU32(bytes.data());
  where.partSize = le::LoadU32(bytes.data() + 4);
  const bool unsplit = where.partCount == 0 && where.partSize == 0;
  const bool split = where.partCount >= 1 && where.partSize == fileLen;
  if (!unsplit && !split) return std::optional<OuterBlockLocation>();
  std::vector<unsigned char> stream(bytes.begin() + pf::kOuterBlockSize, bytes.end());
  const bool streamEndsHere = streamAt + stream.size() == fileLen;
  // A stream of the second format begins with its magic, uncompressed.
  if (BeginsSecondFormat(stream.data(), stream.size(), split && streamEndsHere)) {
    return std::optional<OuterBlockLocation>(where);
  }
  // A split first file may hold only the first bytes of the stream: compare what is there.
  const size_t magicBytes = std::min(sizeof kGzipMagic, stream.size());
  if (std::memcmp(stream.data(), kGzipMagic, magicBytes) != 0) {
    return std::optional<OuterBlockLocation>();
  }
  if (stream.size() > 3 && (stream[3] & 0xE0) != 0) return std::optional<OuterBlockLocation>();
  if (magicBytes < sizeof kGzipMagic && !(split && streamEndsHere)) {
    return std::optional<OuterBlockLocation>();
  }
  if (!InflatesToPatchMagic(stream, split && streamEndsHere)) {
    return std::optional<OuterBlockLocation>();
  }
  return std::optional<OuterBlockLocation>(where);
}

// Scans [from, fileLen) for the first marker that holds up.
Result<std::optional<OuterBlockLocation>> ScanFrom(File& file, uint64_t from, uint64_t fileLen) {
  std::vector<char> chunk(kScanChunk);
  uint64_t pos = from;
  while (pos < fileLen) {
    size_t got = 0;
    Status st = ReadAt(file, pos, chunk.data(), chunk.size(), &got);
    if (!st) return st;
    if (got < pf::kMarkerSize) break;
    std::string_view view(chunk.data(), got);
    for (size_t hit = view.find(pf::kMarker); hit != std::string_view::npos;
         hit = view.find(pf::kMarker, hit + 1)) {
      auto found = CheckMarkerAt(file, pos + hit, fileLen);
      if (!found || *found) return found;
    }
    if (pos + got >= fileLen) break;
    // The next chunk starts early enough to catch a marker across the boundary.
    pos += got - (pf::kMarkerSize - 1);
  }
  return std::optional<OuterBlockLocation>();
}

template <typename Ehdr, typename Phdr, typename Shdr>
uint64_t ElfEnd(File& file, uint64_t fileLen) {
  Ehdr eh{};
  size_t got = 0;
  if (!ReadAt(file, 0, &eh, sizeof eh, &got) || got != sizeof eh) return 0;
  uint64_t end = sizeof eh;
  auto table = [&](uint64_t offset, uint64_t count, uint64_t entSize) {
    return offset + count * entSize;
  };
  if (eh.e_phnum > 0) {
    if (eh.e_phentsize != sizeof(Phdr)) return 0;
    end = std::max<uint64_t>(end, table(eh.e_phoff, eh.e_phnum, sizeof(Phdr)));
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      Phdr ph{};
      if (!ReadAt(file, eh.e_phoff + i * sizeof(Phdr), &ph, sizeof ph, &got) || got != sizeof ph) {
        return 0;
      }
      end = std::max<uint64_t>(end, uint64_t(ph.p_offset) + ph.p_filesz);
    }
  }
  if (eh.e_shnum > 0) {
    if (eh.e_shentsize != sizeof(Shdr)) return 0;
    end = std::max<uint64_t>(end, table(eh.e_shoff, eh.e_shnum, sizeof(Shdr)));
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
      Shdr sh{};
      if (!ReadAt(file, eh.e_shoff + i * sizeof(Shdr), &sh, sizeof sh, &got) || got != sizeof sh) {
        return 0;
      }
      if (sh.sh_type != SHT_NOBITS)
        end = std::max<uint64_t>(end, uint64_t(sh.sh_offset) + sh.sh_size);
    }
  }
  return end <= fileLen ? end : 0;
}

}  // namespace

uint64_t ElfImageEnd(File& file) {
  auto size = file.Size();
  if (!size) return 0;
  unsigned char ident[EI_NIDENT] = {};
  size_t got = 0;
  if (!ReadAt(file, 0, ident, sizeof ident, &got) || got != sizeof ident) return 0;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return 0;
  if (ident[EI_CLASS] == ELFCLASS64) return ElfEnd<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(file, *size);
  if (ident[EI_CLASS] == ELFCLASS32) return ElfEnd<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(file, *size);
  return 0;
}

Result<std::optional<OuterBlockLocation>> FindSelfExtractPayload(File& file) {
  auto size = file.Size();
  if (!size) return size.status();
  // Our own stub ends where its ELF image ends and the marker follows right there; the bytes
  // before are the program's, marker text included, and are not searched unless nothing holds
  // up behind them.
  const uint64_t stubEnd = ElfImageEnd(file);
  auto found = ScanFrom(file, stubEnd, *size);
  if (!found || *found || stubEnd == 0) return found;
  return ScanFrom(file, 0, std::min<uint64_t>(*size, stubEnd + pf::kMarkerSize - 1));
}

Result<std::optional<OuterBlockLocation>> LocateOuterBlock(File& file) {
  unsigned char head[pf::kOuterBlockSize + p2::kMagicSize];
  size_t got = 0;
  Status st = ReadAt(file, 0, head, sizeof head, &got);
  if (!st) return st;
  const bool gzip = got >= pf::kOuterBlockSize + sizeof kGzipMagic &&
                    std::memcmp(head + pf::kOuterBlockSize, kGzipMagic, 3) == 0;
  const bool second =
      got == sizeof head && BeginsSecondFormat(head + pf::kOuterBlockSize, p2::kMagicSize, false);
  if (gzip || second) {
    OuterBlockLocation plain;
    plain.partCount = le::LoadU32(head);
    plain.partSize = le::LoadU32(head + 4);
    return std::optional<OuterBlockLocation>(plain);
  }
  return FindSelfExtractPayload(file);
}

}  // namespace tlm
