// A second-format patch laid out byte by byte from the tables in docs/patch_format.md ("The
// second format"), not by our writer: the apply must read it, and our writer must lay out the same
// pieces for the same files, so that the writer and the reader cannot share a mistake.

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "container/gzip_member.h"
#include "engine/file_patch.h"
#include "platform/patch2_format.h"
#include "platform/sha256.h"
#include "support/byte_builder.h"
#include "tree_fixture.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;
using test::ByteBuilder;

constexpr FileTime kWrite = 133000000000000000;

std::string Frame(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  size_t made = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  EXPECT_FALSE(ZSTD_isError(made));
  out.resize(made);
  return out;
}

std::string Unframe(const std::string& frame) {
  std::string out(1 << 20, '\0');
  size_t made = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  EXPECT_FALSE(ZSTD_isError(made)) << ZSTD_getErrorName(made);
  out.resize(ZSTD_isError(made) ? 0 : made);
  return out;
}

// A section the head's flags mark as xz.
std::string Unxz(const std::string& stream) {
  std::string out(1 << 20, '\0');
  uint64_t memlimit = UINT64_MAX;
  size_t in = 0, made = 0;
  const lzma_ret rc = lzma_stream_buffer_decode(
      &memlimit, 0, nullptr, reinterpret_cast<const uint8_t*>(stream.data()), &in, stream.size(),
      reinterpret_cast<uint8_t*>(out.data()), &made, out.size());
  EXPECT_EQ(rc, LZMA_OK);
  out.resize(made);
  return out;
}

std::string Text(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;  // lengths below 128: one byte
}

std::string Digest(const std::string& s) {
  Sha256Digest d = Sha256::Of(s.data(), s.size());
  return std::string(d.begin(), d.end());
}

uint32_t Sum(const std::string& s) {
  return CFilePatch::ByteSum(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

class Patch2GoldenTest : public test::TreeTest {
 protected:
  const std::string oldA = "hello world";
  const std::string newA = "hello World!";
  const std::string oldLib = "ABCDEFGHIJ";
  const std::string newLib = "ABCDEFGHIJK";
  // A compressed page, made by zlib's deflate at level 9 (the same stream as gzip's for a short
  // text) behind the head `gzip -9n` writes: the pieces make its inflated content.
  const std::string gzipHead = std::string("\x1f\x8b\x08\0\0\0\0\0\x02\x03", 10);
  const std::string oldPage = "ABCDEFGHIJKLMNOP";
  const std::string newPage = "ABCDEFGHIJKLMNOPQ";
  const std::string oldPageGz = GzipFile(oldPage);
  const std::string newPageGz = GzipFile(newPage);
  // A new x86-64 program: the ELF header, 16 bytes of code at 0x40 (a call 0x100 bytes ahead,
  // then 11 bytes of `nop`), the section headers (none, the code) at 0x50.
  const std::string tool = Tool();

  static std::string Tool() {
    ByteBuilder b;
    b.Bytes(std::string("\x7F"
                        "ELF\x02\x01\x01",
                        7))
        .Zeros(11)
        .U16(62)
        .Zeros(0x28 - 20);
    b.U64(0x50).Zeros(0x3A - 0x30).U16(64).U16(2).Zeros(2);
    b.U8(0xE8).U32(0x100).Bytes(std::string(11, '\x90'));
    b.Zeros(64).Zeros(4).U32(1).U64(6).Zeros(8).U64(0x40).U64(16).Zeros(24);
    return b.str();
  }

  std::string GzipFile(const std::string& content) const {
    return ByteBuilder()
        .Bytes(gzipHead)
        .Bytes(test::ZlibDeflate(content, 9, -15))
        .U32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                         static_cast<uInt>(content.size()))))
        .U32(static_cast<uint32_t>(content.size()))
        .str();
  }

  // The control, difference and literal streams of the three records (the doc's example, a
  // renamed file copied from the old one by index and one literal byte, then the page's
  // inflated content: a copy of 16 bytes and one literal byte, then the new program as one
  // literal piece of 208 bytes whose call, at 0x40, holds its target 0x145: 0x100 past the end
  // of the instruction).
  const std::string control = std::string(
      "\x2D\x00\x06"
      "\x07\x28\x00\x06"
      "\x40\x00\x06"
      "\xC2\x06",
      12);
  const std::string difference = std::string("\0\0\0\0\0\0\xE0\0\0\0\0", 11);
  const std::string literal = "!KQ" + Stored(tool);

  static std::string Stored(std::string program) {
    program.replace(0x41, 4, std::string("\x45\x01\0\0", 4));
    return program;
  }

  void SetUp() override {
    TreeTest::SetUp();
    tmp.Write("old/a.txt", oldA);
    tmp.Write("old/gone/lib-1.bin", oldLib);
    tmp.Write("new/a.txt", newA);
    tmp.Write("new/lib-2.bin", newLib);
    tmp.Write("old/man/page.gz", oldPageGz);
    tmp.Write("new/man/page.gz", newPageGz);
    tmp.Write("new/tool", tool);
  }

  static std::string Varint(uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
    out.push_back(static_cast<char>(v));
    return out;
  }
  static std::string ZigZagVarint(int64_t v) {
    return Varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }

  // An entry stored against the one before: its name shares no prefix with it here, its times
  // differ from it by nothing but for the first entry. Its digests go to `digests`.
  std::string digests;
  std::string Entry(const std::string& name, bool newFile, const std::string& oldContent,
                    const std::string& newContent, const std::string& tail, bool first,
                    const std::string& gzipFields = "", const std::string& codeFields = "") {
    ByteBuilder b;
    const uint8_t flags =
        (newFile ? 1 : 0) | (gzipFields.empty() ? 0 : 2 | 4) | (codeFields.empty() ? 0 : 8);
    b.U8(0).Bytes(Text(name)).U8(flags).Bytes(Varint(oldContent.size()));
    b.Bytes(ZigZagVarint(static_cast<int64_t>(newContent.size()) -
                         static_cast<int64_t>(oldContent.size())));
    b.Bytes(gzipFields).Bytes(codeFields).U32(Sum(oldContent));
    b.Bytes(ZigZagVarint(static_cast<int32_t>(Sum(newContent) - Sum(oldContent))));
    for (int k = 0; k < 3; ++k) b.Bytes(ZigZagVarint(first ? int64_t{kWrite} : 0));
    if (!newFile) digests += Digest(oldContent);
    digests += Digest(newContent);
    b.Bytes(tail);
    return b.str();
  }

  // `digestChange` -1 leaves the last digest out, +1 adds one after the last.
  std::string Patch(int digestChange = 0) {
    std::string header = ByteBuilder()
                             .U8(0xEE)
                             .U8(0x0F)  // date stamp 2030 as a varint
                             .Bytes(Text(""))
                             .Bytes(Text("hi\r\nthere"))
                             .U8(1)
                             .Bytes(Text("gone\\lib-1.bin"))
                             .U8(4)
                             .str();
    // The source's digest first, then each entry's old (not for a new file) and new digest.
    std::string directory = ByteBuilder().U8(1).Bytes(Text("gone\\lib-1.bin")).U8(10).str();
    digests = Digest(oldLib);
    // a.txt: no sources; own 1 piece of 11 bytes, other 1; streams 3, 11, 1.
    directory += Entry("a.txt", false, oldA, newA, std::string("\0\1\x0B\1\3\x0B\1", 7), true);
    // lib-2.bin: source 0; own none; other 2 pieces; streams 4, 0, 1.
    directory += Entry("lib-2.bin", true, "", newLib, std::string("\1\0\0\0\2\4\0\1", 8), false);
    // man\page.gz: flags 2 and 4; inflated new size 17, level 9, the 10-byte head, inflated old
    // size 16; no sources; own 1 piece of 16 bytes, other 1; streams 3, 0, 1.
    directory +=
        Entry("man\\page.gz", false, oldPageGz, newPageGz, std::string("\0\1\x10\1\3\0\1", 7),
              false, "\x11\x09\x0A" + gzipHead + "\x10");
    // tool: flag 8, code from 0x40, 16 bytes; no sources; own none; other 1 piece; streams 2, 0,
    // 208.
    directory += Entry("tool", true, "", tool, std::string("\0\0\0\1\2\0\xD0\x01", 8), false, "",
                       "\x40\x10");
    if (digestChange < 0) digests.resize(digests.size() - 32);
    if (digestChange > 0) digests += Digest("more");
    const std::string sections[] = {Frame(header),     Frame(directory), Frame(control),
                                    Frame(difference), Frame(literal),   Frame(digests)};
    ByteBuilder head;
    head.Field("Trelmont.Patch2", 16).U32(2).U32(0);
    for (const std::string& s : sections) head.U64(s.size());
    std::string bytes = head.str();
    bytes += Digest(bytes);
    for (const std::string& s : sections) bytes += s;
    return std::string(8, '\0') + bytes;  // the outer block of a plain patch
  }
};

TEST_F(Patch2GoldenTest, TheApplyReadsAPatchLaidOutFromTheTables) {
  const std::string patch = tmp.Write("out/golden.tlm", Patch()).string();
  std::string app = (tmp / "app").string();
  fs::copy(oldDir, app, fs::copy_options::recursive);
  ASSERT_EQ(Apply(app, patch).result, 1);
  EXPECT_EQ(test::ReadText(app + "/a.txt"), newA);
  EXPECT_EQ(test::ReadText(app + "/lib-2.bin"), newLib);
  EXPECT_EQ(test::ReadText(app + "/man/page.gz"), newPageGz);
  EXPECT_EQ(test::ReadText(app + "/tool"), tool);
  EXPECT_FALSE(fs::exists(app + "/gone/lib-1.bin"));
  auto times = ReadFileTimes(app + "/lib-2.bin");
  ASSERT_TRUE(times.ok());
  EXPECT_EQ(times->write, kWrite);

  CPatchDoc doc(ctx);
  doc.SetPathName(patch);
  ASSERT_EQ(doc.OpenPatch(), 1);
  EXPECT_EQ(doc.Format(), 2);
  EXPECT_EQ(doc.Header().dialogText, "hi\nthere");
  EXPECT_EQ(doc.Header().deleteNames, std::vector<std::string>{"gone\\lib-1.bin"});
  EXPECT_EQ(doc.GetFileRecords(), 4);
}

TEST_F(Patch2GoldenTest, ADigestSectionThatEndsEarlyOrGoesOnIsDamageAndChangesNothing) {
  for (int change : {-1, 1}) {
    SCOPED_TRACE(change);
    const std::string patch = tmp.Write("out/golden.tlm", Patch(change)).string();
    std::string app = (tmp / ("app" + std::to_string(change + 1))).string();
    fs::copy(oldDir, app, fs::copy_options::recursive);
    EXPECT_EQ(Apply(app, patch).result, 0);
    EXPECT_EQ(test::ReadText(app + "/a.txt"), oldA);
    EXPECT_FALSE(fs::exists(app + "/lib-2.bin"));
    EXPECT_TRUE(fs::exists(app + "/gone/lib-1.bin"));
  }
}

TEST_F(Patch2GoldenTest, TheWriterLaysOutTheSamePieces) {
  PatchProject project = Project();
  project.m_nFormat = 2;
  ASSERT_EQ(Build(project).result, 1);
  const std::string bytes = test::ReadText(outDir + "/fix.tlm").substr(8);
  ASSERT_GE(bytes.size(), 104u);
  EXPECT_EQ(bytes.substr(0, 16), std::string("Trelmont.Patch2\0", 16));
  EXPECT_EQ(bytes.substr(72, 32), Digest(bytes.substr(0, 72)));
  uint64_t at = 104;
  std::vector<std::string> sections;
  uint32_t flags = 0;
  for (int k = 3; k >= 0; --k) flags = flags << 8 | static_cast<uint8_t>(bytes[20 + k]);
  for (int i = 0; i < 6; ++i) {
    uint64_t length = 0;
    for (int k = 7; k >= 0; --k) {
      length = length << 8 | static_cast<uint8_t>(bytes[24 + 8 * i + k]);
    }
    const std::string stored = bytes.substr(at, length);
    sections.push_back(flags & patch2_format::XzSectionFlag(static_cast<size_t>(i))
                           ? Unxz(stored)
                           : Unframe(stored));
    at += length;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(sections[2], control);
  EXPECT_EQ(sections[3], difference);
  EXPECT_EQ(sections[4], literal);
  // The directory begins with the one source, the old file the renamed one is made from, and the
  // digest section with its digest; then come the digests of the three entries.
  EXPECT_EQ(sections[1].substr(0, 17), "\1" + Text("gone\\lib-1.bin") + "\x0A");
  Patch();  // lays out `digests`
  EXPECT_EQ(sections[5], digests);
}

}  // namespace
}  // namespace tlm
