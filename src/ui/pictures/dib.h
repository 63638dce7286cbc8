#pragma once
// CDib: a device-independent bitmap held in memory, read by our own reader of the BMP layouts the
// program uses, and its conversion into an image the screen can show.
//
// Two layouts are read (all numbers little-endian):
// - the file form: a 14-byte file header ("BM", ..., offset of the pixel rows at byte 10), then the
//   40-byte information header, the colour table and the pixel rows;
// - the resource form (the program's picture resources): the same without the file header; the
//   pixel rows follow the colour table directly.
// Depths 1, 4 and 8 (with a colour table of blue, green, red, reserved entries) and 24 bits,
// uncompressed, rows padded to 4 bytes, bottom-up for a positive height (top-down for a negative
// one). QImage's own BMP loading is never used: the pixels are decoded here and only the result is
// put into a QImage for painting.
//
// Messages ("Invalid bitmap resource", "Unable to allocate DIB memory", "Bitmap file Read error",
// "Invalid bitmap file") are shown through the UserPrompt handed in, with the application's title
// as caption; without one, a Qt message box is shown.

#include <QDataStream>
#include <QImage>
#include <QVector>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QPainter;
class QPaintDevice;

namespace tlm {
class UserPrompt;
}

namespace tlm::ui {

// Where the picture resources live: ":/trelmont/bitmaps/<id>.dib" in resource form.
QString BitmapResourcePath(int id);
// Registers the picture and icon resources (done by every reader of them; safe to call again).
void EnsurePictureResources();

class CDib {
 public:
  explicit CDib(UserPrompt* prompt = nullptr);
  ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  // Takes the picture resource with that number. A missing resource fails without a message; a
  // resource whose information header is not 40 bytes (or whose data is cut short) shows "Invalid
  // bitmap resource".
  bool LoadFromResource(int id);
  // The same for resource-form bytes handed in (what LoadFromResource does once it has the data).
  bool LoadFromResourceData(const QByteArray& data);

  // Reads a bitmap file. An empty `name` re-reads the file read last. With `search` on, a file that
  // does not open is looked for by its bare name in the current folder and then in the program's
  // folder. On failure the file name is emptied.
  bool LoadFromFile(const std::string& name, bool search);

  // Storing writes the file name; loading reads it and calls LoadFromFile(name, true).
  void Serialize(QDataStream& archive, bool storing);

  // Colour-table entries: the header's count of colours used when not 0, else 2, 16 or 256 for 1,
  // 4 or 8 bits per pixel, else 0.
  uint16_t NumColors() const;
  // Builds the palette from the colour table; fails (no palette) for a true-colour picture.
  bool MakePalette();
  // Converts the pixel rows into the device image for painting on `surface` (one bitmap pixel per
  // logical pixel, drawn scaled up at a device pixel ratio above 1). A 1-bit picture is converted
  // in black and white whatever its colour table holds.
  bool PrepareDeviceBitmap(const QPaintDevice& surface);
  // Copies the `width` x `height` rectangle at (sourceX, sourceY) of the prepared image unscaled to
  // (x, y); fails when nothing is prepared.
  bool Draw(QPainter& painter, int x, int y, int width, int height, int sourceX, int sourceY) const;

  bool IsLoaded() const { return m_pDib != nullptr; }
  bool IsFromResource() const { return m_bResource; }
  int BitCount() const { return m_nBitCount; }
  // Size of the data block read from a file (0 for resource data).
  uint32_t Size() const { return m_nSize; }
  const std::string& FileName() const { return m_strFileName; }
  // Width and height in the information header; 0 without data.
  int DibWidth() const;
  int DibHeight() const;
  // Size of the prepared device image; 0 until prepared.
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  bool HasPalette() const { return m_pPalette.has_value(); }
  const QVector<QRgb>& Palette() const;
  // Colour-table entry i as stored (0x00RRGGBB); for tests.
  QRgb ColorTableEntry(int i) const;
  const QImage& DeviceImage() const { return m_image; }

 private:
  void Release();
  void ShowMessage(std::string_view text) const;
  // Checks that the headers, the colour table and the pixel rows lie inside the block.
  bool LayoutFits() const;
  uint32_t InfoU32(size_t offset) const;
  uint16_t InfoU16(size_t offset) const;

  UserPrompt* m_prompt;
  std::unique_ptr<uint8_t[]> m_pDib;  // the data block (owned in both forms)
  size_t m_nBlockSize = 0;            // bytes in m_pDib
  bool m_bResource = false;           // the block holds resource data
  uint32_t m_nSize = 0;               // size of a block read from a file
  int m_nBitCount = 0;
  std::optional<QVector<QRgb>> m_pPalette;
  std::string m_strFileName;
  size_t m_nInfoOffset = 0;  // information header (m_pBIH / m_pBMI): 14 in a file, 0 in a resource
  size_t m_nBitsOffset = 0;  // first pixel row (m_pBits)
  QImage m_image;            // the prepared device image
  int m_nWidth = 0;
  int m_nHeight = 0;
};

}  // namespace tlm::ui
