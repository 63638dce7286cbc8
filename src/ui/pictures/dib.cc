#include "ui/pictures/dib.h"

#include <sys/stat.h>

#include <QFile>
#include <QMessageBox>
#include <QPaintDevice>
#include <QPainter>
#include <cstdio>
#include <limits>
#include <new>

#include "platform/path_rules.h"
#include "platform/user_prompt.h"

// The picture resources are compiled into this static library; a reference from inside it makes
// the linker keep them and registers them before the first lookup.
static void InitPictureResources() {
  // Q_INIT_RESOURCE must not be used inside a namespace, which is why this function stands outside
  // tlm::ui. The local static runs the registration once, however often the function is called.
  static const bool done = [] {
    Q_INIT_RESOURCE(pictures);
    return true;
  }();
  (void)done;
}

namespace tlm::ui {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint16_t kSignature = 0x4D42;  // "BM"
// A file larger than this is not taken into memory ("Unable to allocate DIB memory").
constexpr uint64_t kMaxFileSize = uint64_t(1) << 30;

constexpr std::string_view kInvalidResource = "Invalid bitmap resource";
constexpr std::string_view kNoMemory = "Unable to allocate DIB memory";
constexpr std::string_view kReadError = "Bitmap file Read error";
constexpr std::string_view kInvalidFile = "Invalid bitmap file";

// Putting the number together byte by byte works at any alignment and on any host byte order. The
// bytes 28 00 00 00 (hex) give 40, the header size both loaders test for.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadU16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

std::string BareName(const std::string& name) {
  // The stored convention separates folders with '\'; a host path uses '/'. Either ends a folder.
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Opens a regular file; a folder or a device does not count as a bitmap file that opens.
FILE* OpenForReading(const std::string& path) {
  // fopen can succeed on a folder when reading, so the type is checked on the open handle.
  FILE* file = std::fopen(path.c_str(), "rb");
  struct stat info {};
  if (file && (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

void EnsurePictureResources() {
  InitPictureResources();
}

QString BitmapResourcePath(int id) {
  return QStringLiteral(":/trelmont/bitmaps/%1.dib").arg(id);
}

CDib::CDib(UserPrompt* prompt) : m_prompt(prompt) {}

CDib::~CDib() = default;

// Dropping the prepared image and its size with the block keeps Draw from painting an earlier
// picture: with a width of 0 it returns false. The file name stays, because LoadFromFile calls
// this after choosing the name.
void CDib::Release() {
  m_pDib.reset();
  m_nBlockSize = 0;
  m_bResource = false;
  m_pPalette.reset();
  m_image = QImage();
  m_nWidth = 0;
  m_nHeight = 0;
}

void CDib::ShowMessage(std::string_view text) const {
  if (m_prompt) {
    m_prompt->Message(text, kAppTitle, PromptIcon::kWarning, PromptOwner::kMainWindow);
    return;
  }
  QMessageBox::warning(nullptr, QString::fromUtf8(kAppTitle.data(), kAppTitle.size()),
                       QString::fromUtf8(text.data(), text.size()));
}

// Offsets count from the start of the information header: 4 width, 8 height, 14 bits per pixel, 16
// compression, 32 colours used. There is no check here, so the block must hold the whole header.
uint32_t CDib::InfoU32(size_t offset) const {
  return ReadU32(m_pDib.get() + m_nInfoOffset + offset);
}
uint16_t CDib::InfoU16(size_t offset) const {
  return ReadU16(m_pDib.get() + m_nInfoOffset + offset);
}

int CDib::DibWidth() const {
  return m_pDib ? int32_t(InfoU32(4)) : 0;
}
// Keeps the sign of the header: a negative height marks rows stored top-down, which
// PrepareDeviceBitmap relies on.
int CDib::DibHeight() const {
  return m_pDib ? int32_t(InfoU32(8)) : 0;
}

bool CDib::LayoutFits() const {
  // Everything the conversion reads must lie inside the block; a damaged picture is refused at
  // load time instead of being read past its end.
  const int32_t width = int32_t(InfoU32(4));
  const int32_t height = int32_t(InfoU32(8));
  const uint16_t bits = InfoU16(14);
  const uint32_t compression = InfoU32(16);
  if (compression != 0) return false;  // only uncompressed rows
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  // These limits also keep the later arithmetic in range: the height can be negated, and the row
  // size times the row count fits easily in 64 bits.
  if (width <= 0 || height == 0 || width > 32767 || height < -32767 || height > 32767) return false;
  const uint64_t colourEnd = m_nInfoOffset + kInfoHeaderSize + uint64_t(NumColors()) * 4;
  if (colourEnd > m_nBlockSize || NumColors() > 256) return false;
  if (m_nBitsOffset < m_nInfoOffset + kInfoHeaderSize) return false;
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes.
  const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
  const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
  // The offset is compared first, so that the subtraction on the right cannot wrap below zero.
  return m_nBitsOffset <= m_nBlockSize && stride * rows <= m_nBlockSize - m_nBitsOffset;
}

bool CDib::LoadFromResource(int id) {
  EnsurePictureResources();
  Release();
  QFile resource(BitmapResourcePath(id));
  if (!resource.open(QIODevice::ReadOnly)) return false;  // no such resource: no message
  return LoadFromResourceData(resource.readAll());
}

bool CDib::LoadFromResourceData(const QByteArray& data) {
  Release();
  m_pDib.reset(new (std::nothrow) uint8_t[size_t(data.size()) + 1]());
  if (!m_pDib) return false;
  std::copy(data.begin(), data.end(), m_pDib.get());
  m_nBlockSize = size_t(data.size());
  m_bResource = true;
  m_nInfoOffset = 0;
  // The size test comes first because InfoU32 reads from the block. Empty data fails here and ends
  // in the message below.
  if (m_nBlockSize >= kInfoHeaderSize && InfoU32(0) == kInfoHeaderSize) {
    // The pixel rows follow the colour table (1064 bytes in for the 256-colour pictures).
    m_nBitsOffset = kInfoHeaderSize + size_t(NumColors()) * 4;
    if (LayoutFits()) {
      m_nBitCount = InfoU16(14);
      return true;
    }
  }
  ShowMessage(kInvalidResource);
  Release();
  return false;
}

bool CDib::LoadFromFile(const std::string& name, bool search) {
  if (!name.empty()) {
    m_strFileName = name;
  } else if (m_strFileName.empty()) {
    return false;
  }
  FILE* file = OpenForReading(m_strFileName);
  // The name is tried as given before its folders are cut off. m_strFileName keeps the given name
  // even when one of the fallbacks opens.
  if (!file && search) {
    const std::string bare = BareName(m_strFileName);
    file = OpenForReading(bare);
    if (!file) file = OpenForReading((ProgramFolder() / bare).string());
  }
  if (!file) {
    m_strFileName.clear();
    return false;
  }
  // The previous picture is dropped only once a file is open; a name that opens nothing leaves it
  // in place.
  Release();

  std::fseek(file, 0, SEEK_END);
  const long length = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  // A failed ftell gives -1, which skips the allocation and ends in the same message as a file
  // over the limit.
  if (length >= 0 && uint64_t(length) <= kMaxFileSize) {
    m_pDib.reset(new (std::nothrow) uint8_t[size_t(length) + 1]());
  }
  if (!m_pDib) {
    ShowMessage(kNoMemory);
    m_nSize = 0;
    m_nBitCount = 0;
    std::fclose(file);
    m_strFileName.clear();
    return false;
  }
  m_nSize = uint32_t(length);
  m_nBlockSize = size_t(length);
  m_nInfoOffset = kFileHeaderSize;

  const size_t got = std::fread(m_pDib.get(), 1, m_nBlockSize, file);
  std::fclose(file);
  if (got < m_nBlockSize) {
    ShowMessage(kReadError);
    Release();
    m_strFileName.clear();
    return false;
  }
  // Both headers take 14 + 40 = 54 bytes; a shorter file is refused before its fields are read.
  if (m_nBlockSize >= kFileHeaderSize + kInfoHeaderSize && ReadU16(m_pDib.get()) == kSignature &&
      InfoU32(0) == kInfoHeaderSize) {
    m_nBitsOffset = ReadU32(m_pDib.get() + 10);
    if (LayoutFits()) {
      m_nBitCount = InfoU16(14);
      return true;
    }
  }
  ShowMessage(kInvalidFile);
  Release();
  m_strFileName.clear();
  return false;
}

void CDib::Serialize(QDataStream& archive, bool storing) {
  if (storing) {
    // Only the name is stored, never the pixels, so loading needs the file to be found again.
    archive << QString::fromStdString(m_strFileName);
  } else {
    QString name;
    archive >> name;
    LoadFromFile(name.toStdString(), true);
  }
}

uint16_t CDib::NumColors() const {
  if (!m_pDib) return 0;
  if (InfoU32(0) == kInfoHeaderSize) {
    const uint32_t used = InfoU32(32);
    // Capped instead of truncated: 65536 would become 0 as a 16-bit number and slip past the limit
    // of 256 in LayoutFits.
    if (used != 0) return used > 0xFFFF ? 0xFFFF : uint16_t(used);
  }
  switch (InfoU16(14)) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

QRgb CDib::ColorTableEntry(int i) const {
  // The caller keeps i below NumColors(). In a file, entry 2 starts at byte 14 + 40 + 8 = 62.
  const uint8_t* entry = m_pDib.get() + m_nInfoOffset + kInfoHeaderSize + size_t(i) * 4;
  return qRgb(entry[2], entry[1], entry[0]);
}

const QVector<QRgb>& CDib::Palette() const {
  static const QVector<QRgb> none;
  return m_pPalette ? *m_pPalette : none;
}

bool CDib::MakePalette() {
  if (!m_pDib) return false;
  // Reset before the count is tested, so a picture without a colour table does not keep an older
  // palette.
  m_pPalette.reset();
  const int n = NumColors();
  if (n == 0) return false;
  QVector<QRgb> palette(n);
  for (int i = 0; i < n; ++i) palette[i] = ColorTableEntry(i);
  m_pPalette = std::move(palette);
  return true;
}

bool CDib::PrepareDeviceBitmap(const QPaintDevice& surface) {
  if (!m_pDib) return false;
  const int width = DibWidth();
  const int height = DibHeight();
  const bool bottomUp = height > 0;
  const int rows = bottomUp ? height : -height;
  const int bits = m_nBitCount;
  const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;

  // The colour table as the conversion sees it: a 1-bit picture is always black and white. The
  // stored table itself is never changed.
  QVector<QRgb> table;
  if (bits <= 8) {
    table.resize(1 << bits, qRgb(0, 0, 0));
    const int n = std::min<int>(NumColors(), table.size());
    for (int i = 0; i < n; ++i) table[i] = ColorTableEntry(i);
    if (bits == 1) {
      table[0] = qRgb(0, 0, 0);
      table[1] = qRgb(255, 255, 255);
    }
  }

  QImage image(width, rows, QImage::Format_RGB32);
  if (image.isNull()) return false;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* src =
        m_pDib.get() + m_nBitsOffset + stride * size_t(bottomUp ? rows - 1 - y : y);
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      switch (bits) {
        case 1:
          dst[x] = table[(src[x / 8] >> (7 - x % 8)) & 1];
          break;
        case 4:
          dst[x] = table[(src[x / 2] >> (x % 2 ? 0 : 4)) & 0xF];
          break;
        case 8:
          dst[x] = table[src[x]];
          break;
        default:
          dst[x] = qRgb(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]);
          break;
      }
    }
  }
  // One bitmap pixel per device pixel: the picture is never scaled, also on a high-density screen.
  // One bitmap pixel per logical pixel: on a screen with a device pixel ratio above 1 the painter
  // scales the picture up, so that it fills the place the dialog gives it.
  (void)surface;
  m_image = std::move(image);
  m_nWidth = width;
  m_nHeight = rows;
  return true;
}

bool CDib::Draw(QPainter& painter, int x, int y, int width, int height, int sourceX,
                int sourceY) const {
  if (m_nWidth == 0 || m_nHeight == 0 || width <= 0 || height <= 0) return false;
  painter.drawImage(QPointF(x, y), m_image, QRect(sourceX, sourceY, width, height));
  return true;
}

}  // namespace tlm::ui
