// The readers of the second format's sections: a zstd frame and an .xz stream read as plain bytes,
// varints and skips, directly and through a thread that decodes ahead (SectionAhead), give the
// same bytes; a section that ends early or is followed by other bytes fails at the place it
// fails, after every byte before it; a reader dropped in the middle stops its thread.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "platform/file_io.h"
#include "platform/section_ahead.h"
#include "platform/xz_stream.h"
#include "platform/zstd_stream.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

enum class Codec { kZstd, kXz };

// Varints of growing size, then stretches of bytes that compress a little: several of the
// readers' buffers long, so that values and copies cross their edges.
std::string Content() {
  std::string out;
  for (uint64_t v = 0; v < (uint64_t{1} << 62); v = v * 3 + 1) PutVarint(out, v);
  std::mt19937 random(7);
  while (out.size() < 3 * SectionAhead::kStretchSize + 1234) {
    out.push_back(static_cast<char>(random() % 16));
  }
  return out;
}

// The section packed by `codec` into the file `name` of `tmp`; returns its length.
uint64_t Pack(const test::TempFolder& tmp, Codec codec, const std::string& content,
              const std::string& name) {
  auto out = File::Open(tmp / name, OpenMode::kCreateReadWrite);
  EXPECT_TRUE(out);
  uint64_t length = 0;
  if (codec == Codec::kZstd) {
    ZstdWriter writer;
    ZstdWriter::Options options;
    options.level = 3;
    EXPECT_TRUE(writer.Start(*out, options));
    EXPECT_TRUE(writer.Write(content.data(), content.size()));
    EXPECT_TRUE(writer.Finish(&length));
  } else {
    tmp.Write("raw", content);
    auto raw = File::Open(tmp / "raw", OpenMode::kRead);
    EXPECT_TRUE(raw);
    EXPECT_TRUE(XzCompressFile(*raw, content.size(), *out));
    length = *out->Size();
  }
  return length;
}

std::unique_ptr<SectionReader> OpenSection(Codec codec, File& file, uint64_t offset,
                                           uint64_t length, bool ahead, Status* opened) {
  std::unique_ptr<SectionReader> reader;
  if (codec == Codec::kZstd) {
    auto zstd = std::make_unique<ZstdReader>();
    *opened = zstd->Open(file, offset, length);
    reader = std::move(zstd);
  } else {
    auto xz = std::make_unique<XzReader>();
    *opened = xz->Open(file, offset, length);
    reader = std::move(xz);
  }
  if (ahead) reader = std::make_unique<SectionAhead>(std::move(reader));
  return reader;
}

struct Case {
  Codec codec;
  bool ahead;
  const char* name;
};

// Each codec read directly, then ahead (the section is packed once per codec).
constexpr Case kCases[] = {
    {Codec::kZstd, false, "zstd"},
    {Codec::kZstd, true, "zstd ahead"},
    {Codec::kXz, false, "xz"},
    {Codec::kXz, true, "xz ahead"},
};

TEST(SectionReaderTest, BytesVarintsAndSkipsComeInOrderAndTheEndIsExact) {
  test::TempFolder tmp;
  const std::string content = Content();
  std::map<std::string, uint64_t> lengths;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.codec == Codec::kZstd ? "zst" : "xz";
    if (!c.ahead) lengths[name] = Pack(tmp, c.codec, content, name);
    const uint64_t length = lengths[name];
    auto file = File::Open(tmp / name, OpenMode::kRead);
    ASSERT_TRUE(file);
    Status opened = Status::Ok();
    auto reader = OpenSection(c.codec, *file, 0, length, c.ahead, &opened);
    ASSERT_TRUE(opened);
    std::string expected;
    for (uint64_t v = 0; v < (uint64_t{1} << 62); v = v * 3 + 1) {
      uint64_t got = 0;
      ASSERT_TRUE(reader->Varint(&got));
      EXPECT_EQ(got, v);
      PutVarint(expected, v);
    }
    EXPECT_EQ(reader->Position(), expected.size());
    // Reads and skips in steps that cross the buffers' edges.
    std::mt19937 random(3);
    uint64_t at = reader->Position();
    while (at < content.size()) {
      const size_t step =
          std::min<size_t>(content.size() - at, 1 + random() % (SectionAhead::kStretchSize / 3));
      if (random() % 3 == 0) {
        ASSERT_TRUE(reader->Skip(step));
      } else {
        std::string part(step, '\0');
        ASSERT_TRUE(reader->ReadExact(part.data(), part.size()));
        ASSERT_EQ(part, content.substr(at, step)) << "at " << at;
      }
      at += step;
      ASSERT_EQ(reader->Position(), at);
    }
    EXPECT_TRUE(reader->ExpectEnd());
    uint8_t byte = 0;
    EXPECT_EQ(reader->ReadExact(&byte, 1).kind(), ErrorKind::kDamaged);
  }
}

TEST(SectionReaderTest, ASectionCutShortOrFollowedByBytesFailsAfterEveryByteBeforeIt) {
  test::TempFolder tmp;
  const std::string content = Content();
  std::map<std::string, uint64_t> lengths;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.codec == Codec::kZstd ? "zst" : "xz";
    if (!c.ahead) {
      lengths[name] = Pack(tmp, c.codec, content, name);
      auto packed = File::Open(tmp / name, OpenMode::kReadWrite);
      ASSERT_TRUE(packed);
      ASSERT_TRUE(packed->Seek(lengths[name]));
      ASSERT_TRUE(packed->WriteAll("extra", 5));
    }
    const uint64_t length = lengths[name];
    auto file = File::Open(tmp / name, OpenMode::kRead);
    ASSERT_TRUE(file);
    // Cut short: the stretch ends before the frame does. Followed: one byte of the rest joins it.
    for (uint64_t stretch : {length - 7, length + 1}) {
      SCOPED_TRACE(stretch);
      Status opened = Status::Ok();
      auto reader = OpenSection(c.codec, *file, 0, stretch, c.ahead, &opened);
      ASSERT_TRUE(opened);
      std::string all;
      Status st = Status::Ok();
      for (;;) {
        char part[10000];
        size_t got = 0;
        st = reader->Read(part, sizeof part, &got);
        all.append(part, got);
        if (!st || got == 0) break;
      }
      EXPECT_EQ(st.kind(), ErrorKind::kDamaged);
      EXPECT_EQ(all, content.substr(0, all.size()));
      // The error stays: nothing more is handed out.
      size_t got = 1;
      char byte = 0;
      EXPECT_FALSE(reader->Read(&byte, 1, &got) && got == 1);
    }
  }
}

TEST(SectionReaderTest, AReaderDroppedInTheMiddleStopsItsThread) {
  test::TempFolder tmp;
  const std::string content = Content();
  for (Codec codec : {Codec::kZstd, Codec::kXz}) {
    const uint64_t length = Pack(tmp, codec, content, "packed");
    auto file = File::Open(tmp / "packed", OpenMode::kRead);
    ASSERT_TRUE(file);
    for (int i = 0; i < 20; ++i) {
      Status opened = Status::Ok();
      auto reader = OpenSection(codec, *file, 0, length, /*ahead=*/true, &opened);
      ASSERT_TRUE(opened);
      char part[100];
      if (i % 2) {
        ASSERT_TRUE(reader->ReadExact(part, sizeof part));
      }
    }
  }
}

}  // namespace
}  // namespace tlm
