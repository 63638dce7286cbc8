// The picture reader: both layouts, every depth, the messages for damaged data, and the program's
// own eight pictures.

#include "ui/pictures/dib.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QPainter>
#include <QSet>
#include <filesystem>
#include <fstream>

#include "support/byte_builder.h"
#include "support/scripted_prompt.h"
#include "support/temp_folder.h"

namespace tlm::test {
namespace {

using ui::CDib;

// A bitmap laid out field by field: `rows` are the stored rows (bottom row first for a positive
// height), each already padded to 4 bytes by the caller.
struct TinyBitmap {
  int width = 0;
  // A negative height goes through the uint32_t cast as two's complement (-2 becomes 0xFFFFFFFE)
  // and means that the rows are stored top row first.
  int height = 0;
  int bits = 8;
  // 0 stands for the full table of the depth, such as 256 entries for 8 bits; another value is the
  // number of entries in `table`.
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> table;  // 0x00RRGGBB
  std::vector<uint8_t> rows;
  // Changes only the size field. Info still writes all 40 header bytes, so a test can damage this
  // one value and leave the layout as it is.
  uint32_t headerSize = 40;

  ByteBuilder Info() const {
    ByteBuilder b;
    b.U32(headerSize).U32(uint32_t(width)).U32(uint32_t(height)).U16(1).U16(uint16_t(bits));
    b.U32(0).U32(uint32_t(rows.size())).U32(2835).U32(2835).U32(colorsUsed).U32(0);
    // Table entries are stored blue, green, red, zero: 0x112233 becomes the bytes 33 22 11 00.
    for (uint32_t c : table) b.U8(c & 0xFF).U8((c >> 8) & 0xFF).U8(c >> 16).U8(0);
    b.Bytes(rows);
    return b;
  }
  // The resource form: no file header.
  QByteArray Resource() const {
    std::string s = Info().str();
    return QByteArray(s.data(), qsizetype(s.size()));
  }
  // The file form: "BM", file size, reserved, pixel offset, then the rest.
  std::string File(uint16_t signature = 0x4D42) const {
    ByteBuilder b;
    // Counts the 40 bytes that are really written, not `headerSize`, so the offset stays right
    // when that field is damaged. With 256 colours it is 14 + 40 + 1024 = 1078.
    const uint32_t offset = 14 + 40 + uint32_t(table.size()) * 4;
    b.U16(signature).U32(uint32_t(14 + Info().size())).U32(0).U32(offset);
    return b.str() + Info().str();
  }
};

TinyBitmap Bmp(int width, int height, int bits, std::vector<uint32_t> table = {},
               uint32_t colorsUsed = 0) {
  TinyBitmap b;
  b.width = width;
  b.height = height;
  b.bits = bits;
  b.table = std::move(table);
  b.colorsUsed = colorsUsed;
  return b;
}

// Red, green and blue of entry i all equal i, so a stored index can be read straight off the
// decoded pixel: index 40 gives qRgb(40, 40, 40).
std::vector<uint32_t> Grey256() {
  std::vector<uint32_t> t(256);
  for (uint32_t i = 0; i < 256; ++i) t[i] = i << 16 | i << 8 | i;
  return t;
}

class DibTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    auto path = m_dir.path() / name;
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The surface only stands in for a screen: the image that comes back has the size of the
  // picture, 3 x 2 in the depth test, and not the 4 x 4 used here.
  QImage Prepared(CDib& dib) {
    QImage surface(4, 4, QImage::Format_RGB32);
    EXPECT_TRUE(dib.PrepareDeviceBitmap(surface));
    return dib.DeviceImage();
  }

  TempFolder m_dir;
  ScriptedPrompt m_prompt;
};

TEST_F(DibTest, EachDepthDecodesBottomUpRowsThroughItsColourTable) {
  // 3 x 2 pictures; the stored first row is the bottom row of the picture.
  TinyBitmap one = Bmp(3, 2, 1);
  one.table = {0xFF0000, 0x0000FF};  // ignored: a 1-bit picture is black and white
  // The highest bit is the leftmost pixel. The first row starts with 1, 0, 1, so the bottom of the
  // picture is white, black, white; the second starts with 0, 1, 0 and gives the top. Each row is
  // one byte padded to four.
  one.rows = {0b10100000, 0, 0, 0, 0b01000000, 0, 0, 0};

  TinyBitmap four = Bmp(3, 2, 4);
  four.table.assign(16, 0);
  four.table[1] = 0x112233;
  four.table[2] = 0x445566;
  four.table[15] = 0xABCDEF;
  // The high half of a byte is the left pixel: 0x12, 0xF0 reads as indices 1, 2, 15 for the bottom
  // row, and the last half byte is padding. 0x21, 0x10 gives 2, 1, 1 for the top row.
  four.rows = {0x12, 0xF0, 0, 0, 0x21, 0x10, 0, 0};

  TinyBitmap eight = Bmp(3, 2, 8, Grey256());
  eight.rows = {10, 20, 30, 0, 40, 50, 60, 0};

  TinyBitmap rgb = Bmp(3, 2, 24);
  // blue, green, red per pixel; each row is 9 bytes padded to 12
  rgb.rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};

  struct Case {
    const char* name;
    TinyBitmap bitmap;
    // The expected NumColors. It is 0 for 24 bits, where the pixels hold their colours themselves
    // and MakePalette has to return false.
    uint16_t colours;
    std::array<QRgb, 6> pixels;  // top row left to right, then bottom row
  };
  const Case cases[] = {
      {"1 bit",
       one,
       2,
       {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0),
        qRgb(255, 255, 255)}},
      {"4 bits",
       four,
       16,
       {0xFF445566, 0xFF112233, 0xFF112233, 0xFF112233, 0xFF445566, 0xFFABCDEF}},
      {"8 bits",
       eight,
       256,
       {qRgb(40, 40, 40), qRgb(50, 50, 50), qRgb(60, 60, 60), qRgb(10, 10, 10), qRgb(20, 20, 20),
        qRgb(30, 30, 30)}},
      {"24 bits",
       rgb,
       0,
       {qRgb(12, 11, 10), qRgb(15, 14, 13), qRgb(18, 17, 16), qRgb(3, 2, 1), qRgb(6, 5, 4),
        qRgb(9, 8, 7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both forms must give the same pixels: the file carries an offset to its rows, while in the
    // resource form their place follows from the header and the table.
    for (bool fileForm : {true, false}) {
      SCOPED_TRACE(fileForm ? "file" : "resource");
      CDib dib(&m_prompt);
      ASSERT_TRUE(fileForm ? dib.LoadFromFile(Write("p.bmp", c.bitmap.File()), false)
                           : dib.LoadFromResourceData(c.bitmap.Resource()));
      EXPECT_EQ(dib.BitCount(), c.bitmap.bits);
      EXPECT_EQ(dib.NumColors(), c.colours);
      EXPECT_EQ(dib.MakePalette(), c.colours != 0);
      QImage image = Prepared(dib);
      ASSERT_EQ(image.size(), QSize(3, 2));
      EXPECT_EQ(dib.Width(), 3);
      EXPECT_EQ(dib.Height(), 2);
      // i runs through the top row and then the bottom one: i = 4 is the pixel at x = 1, y = 1.
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(image.pixel(i % 3, i / 3), c.pixels[size_t(i)]) << "pixel " << i;
      }
    }
  }
  EXPECT_TRUE(m_prompt.shown().empty());
}

TEST_F(DibTest, OneBitPictureKeepsItsColourTable) {
  TinyBitmap one = Bmp(1, 1, 1, {0x00FF00, 0xFF00FF});
  // The single pixel has its bit set. It must come out white although entry 1 of the table is
  // magenta, while the palette calls below still return the colours as stored.
  one.rows = {0x80, 0, 0, 0};
  CDib dib(&m_prompt);
  ASSERT_TRUE(dib.LoadFromResourceData(one.Resource()));
  ASSERT_TRUE(dib.MakePalette());
  EXPECT_EQ(Prepared(dib).pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(dib.ColorTableEntry(0), qRgb(0, 255, 0));
  EXPECT_EQ(dib.ColorTableEntry(1), qRgb(255, 0, 255));
  EXPECT_EQ(dib.Palette(), (QVector<QRgb>{qRgb(0, 255, 0), qRgb(255, 0, 255)}));
}

// With two colours used, the table takes 8 bytes instead of 1024, so the rows of the resource
// begin at 40 + 8 = 48 and not at 1064. A reader that took the full table would look for them past
// the end of the data.
TEST_F(DibTest, ColoursUsedShortensTheTableAndMovesTheResourceRows) {
  TinyBitmap eight = Bmp(1, 1, 8, {}, 2);
  eight.table = {0x102030, 0x405060};
  eight.rows = {1, 0, 0, 0};
  CDib dib(&m_prompt);
  ASSERT_TRUE(dib.LoadFromResourceData(eight.Resource()));
  EXPECT_EQ(dib.NumColors(), 2);
  EXPECT_EQ(Prepared(dib).pixel(0, 0), qRgb(0x40, 0x50, 0x60));
}

TEST_F(DibTest, NegativeHeightMeansTopDownRows) {
  TinyBitmap eight = Bmp(1, -2, 8, Grey256());
  // The first stored row, 7, must land at y = 0. In a bottom-up picture it would be at y = 1.
  eight.rows = {7, 0, 0, 0, 9, 0, 0, 0};
  CDib dib(&m_prompt);
  ASSERT_TRUE(dib.LoadFromResourceData(eight.Resource()));
  QImage image = Prepared(dib);
  EXPECT_EQ(image.pixel(0, 0), qRgb(7, 7, 7));
  EXPECT_EQ(image.pixel(0, 1), qRgb(9, 9, 9));
}

TEST_F(DibTest, DamagedFilesAreRefusedWithTheirMessage) {
  TinyBitmap good = Bmp(2, 2, 8, Grey256());
  good.rows.assign(8, 1);
  TinyBitmap smallHeader = good;
  smallHeader.headerSize = 12;
  TinyBitmap rle = good;  // compressed rows are not read
  std::string rleFile = rle.File();
  // Byte 16 of the info header, after the 14 bytes of the file header, begins the compression
  // field; 1 there means 8-bit run-length coding.
  rleFile[14 + 16] = 1;
  TinyBitmap sixteen = good;
  // Two 16-bit pixels fill a 4-byte row exactly, so the 8 bytes of rows still fit the size and the
  // depth alone is the reason to refuse.
  sixteen.bits = 16;
  sixteen.table.clear();

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The good file has 14 + 40 + 1024 + 8 = 1086 bytes. The cuts end it one byte before the end of
  // the rows, 100 bytes into the table, and at byte 30, inside the info header.
  const Case cases[] = {
      {"wrong signature", good.File(0x4D43)},
      {"header of 12 bytes", smallHeader.File()},
      {"pixel rows cut short", good.File().substr(0, good.File().size() - 1)},
      {"colour table cut short", good.File().substr(0, 14 + 40 + 100)},
      {"shorter than the headers", good.File().substr(0, 30)},
      {"empty file", ""},
      {"compressed rows", rleFile},
      {"16 bits per pixel", sixteen.File()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_prompt.Clear();
    CDib dib(&m_prompt);
    EXPECT_FALSE(dib.LoadFromFile(Write("bad.bmp", c.bytes), false));
    EXPECT_FALSE(dib.IsLoaded());
    EXPECT_TRUE(dib.FileName().empty());
    ASSERT_EQ(m_prompt.texts(), std::vector<std::string>{"Invalid bitmap file"});
    EXPECT_EQ(m_prompt.shown()[0].caption, "Trelmont");
    // A refused load leaves nothing to prepare, so this has to fail as well.
    EXPECT_FALSE(dib.PrepareDeviceBitmap(QImage(1, 1, QImage::Format_RGB32)));
  }
}

TEST_F(DibTest, DamagedResourcesAreRefusedWithTheirMessage) {
  TinyBitmap good = Bmp(2, 2, 8, Grey256());
  good.rows.assign(8, 1);
  TinyBitmap smallHeader = good;
  smallHeader.headerSize = 12;
  // The rows begin at 40 + 1024 = 1064 and need 8 bytes, so 7 leave the last one short. The three
  // bytes of the last case end inside the header's size field; their length is given because the
  // literal contains zeros.
  const QByteArray cases[] = {smallHeader.Resource(), good.Resource().left(1064 + 7),
                              QByteArray("\x28\0\0", 3)};
  for (const QByteArray& bytes : cases) {
    m_prompt.Clear();
    CDib dib(&m_prompt);
    EXPECT_FALSE(dib.LoadFromResourceData(bytes));
    EXPECT_FALSE(dib.IsLoaded());
    EXPECT_EQ(m_prompt.texts(), std::vector<std::string>{"Invalid bitmap resource"});
  }
}

// Unlike damaged data, a picture that cannot be found or opened is reported by the return value
// alone, and the prompt must stay unused.
TEST_F(DibTest, MissingPicturesFailWithoutAMessage) {
  CDib dib(&m_prompt);
  EXPECT_FALSE(dib.LoadFromResource(4711));
  EXPECT_FALSE(dib.LoadFromFile((m_dir.path() / "none.bmp").string(), true));
  EXPECT_TRUE(dib.FileName().empty());
  EXPECT_FALSE(dib.LoadFromFile("", false));  // nothing read before: nothing to read again
  EXPECT_FALSE(dib.LoadFromFile(m_dir.path().string(), false));  // a folder is not a file
  EXPECT_TRUE(m_prompt.shown().empty());
  // Without a prepared image there is nothing to draw.
  QImage target(2, 2, QImage::Format_RGB32);
  QPainter painter(&target);
  EXPECT_FALSE(dib.Draw(painter, 0, 0, 2, 2, 0, 0));
}

TEST_F(DibTest, SearchFindsTheBareNameInTheCurrentFolder) {
  TinyBitmap eight = Bmp(1, 1, 8, Grey256());
  eight.rows = {5, 0, 0, 0};
  Write("found.bmp", eight.File());
  const auto previous = std::filesystem::current_path();
  // The current folder belongs to the whole process. Both loads run while it is changed, and their
  // results are checked after it has been put back.
  std::filesystem::current_path(m_dir.path());
  CDib dib(&m_prompt);
  const bool loaded = dib.LoadFromFile("/no/such/folder/found.bmp", true);
  const bool withoutSearch = CDib(&m_prompt).LoadFromFile("/no/such/folder/found.bmp", false);
  std::filesystem::current_path(previous);
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(withoutSearch);
  // Size counts the whole file with its 14-byte file header, here 14 + 40 + 1024 + 4 = 1082 bytes.
  EXPECT_EQ(dib.Size(), eight.File().size());
}

TEST_F(DibTest, SerializeStoresTheFileNameAndLoadsFromIt) {
  TinyBitmap eight = Bmp(1, 1, 8, Grey256());
  eight.rows = {5, 0, 0, 0};
  const std::string path = Write("s.bmp", eight.File());
  CDib stored(&m_prompt);
  ASSERT_TRUE(stored.LoadFromFile(path, false));
  QByteArray archive;
  {
    QDataStream out(&archive, QIODevice::WriteOnly);
    // true writes to the stream and false, below, reads from it. The inner scope ends the writer
    // before the archive is read.
    stored.Serialize(out, true);
  }
  CDib loaded(&m_prompt);
  QDataStream in(archive);
  loaded.Serialize(in, false);
  EXPECT_TRUE(loaded.IsLoaded());
  EXPECT_EQ(loaded.FileName(), path);
}

TEST_F(DibTest, TheProgramsPicturesHaveTheirSizesAndDepths) {
  struct Picture {
    int id, width, height, bits;
  };
  const Picture pictures[] = {{102, 520, 317, 4}, {130, 320, 182, 8}, {135, 200, 285, 8},
                              {142, 199, 290, 8}, {141, 199, 290, 8}, {137, 200, 285, 8},
                              {139, 266, 256, 8}, {140, 363, 256, 8}};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.id);
    CDib dib(&m_prompt);
    ASSERT_TRUE(dib.LoadFromResource(p.id));
    EXPECT_TRUE(dib.IsFromResource());
    EXPECT_EQ(dib.DibWidth(), p.width);
    EXPECT_EQ(dib.DibHeight(), p.height);
    EXPECT_EQ(dib.BitCount(), p.bits);
    // 16 colours for 4 bits and 256 for 8, so each of these pictures must come with the full table
    // of its depth.
    EXPECT_EQ(dib.NumColors(), 1 << p.bits);
    EXPECT_TRUE(dib.MakePalette());
    QImage image = Prepared(dib);
    // A picture, not a flat fill: many distinct colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    // A 4-bit picture has at most 16 colours and an 8-bit one at most 256, hence the two bounds.
    // Only every third pixel of every third row is sampled.
    EXPECT_GE(colours.size(), p.bits == 4 ? 10 : 100);
  }
  EXPECT_TRUE(m_prompt.shown().empty());
}

}  // namespace
}  // namespace tlm::test
