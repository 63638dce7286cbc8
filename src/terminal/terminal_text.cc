/*
 * Makes text printable on a terminal and cuts it to a column width. Escaping works byte by byte,
 * while fitting decodes one character at a time and adds up its columns. The functions share no
 * state. Escaping lengthens text, so it must come before fitting for the width to hold.
 */
#include "terminal/terminal_text.h"

#include <cstdio>

#include "platform/stored_name.h"

namespace tlm {
namespace {

void AppendEscape(std::string& out, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", value);
  out += buffer;
}

}  // namespace

std::string ForTerminal(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  // A C1 control takes two bytes whose second equals its code point: c2 9b becomes the single
  // escape \x9b, and ++i consumes that second byte.
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && keepLineFeeds) {
      out += '\n';
    } else if (c < 0x20 || c == 0x7f) {
      AppendEscape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F in UTF-8: the C1 controls, CSI among them.
      AppendEscape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ShownStoredName(const std::string& stored) {
  auto relative = RelativePathFromStoredName(stored);
  return relative ? relative->string() : stored;
}

// `at` must be below text.size(); `length` is then at least 1, so FitColumns keeps advancing.
unsigned DecodeUtf8(std::string_view text, size_t at, size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  length = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  if (at + length > text.size()) length = text.size() - at;
  if (length == 1) return lead;
  // The shift leaves the lead byte's payload bits: for e4 bd a0 the mask is 0x0f, giving 4, then
  // 0x13d, then 0x4f60.
  unsigned codePoint = lead & (0x7fu >> length);
  for (size_t k = 1; k < length; ++k)
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3fu);
  return codePoint;
}

size_t ColumnsOf(unsigned c) {
  const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
                    (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
                    (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
                    (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x20000 && c <= 0x3fffd);
  return wide ? 2 : 1;
}

std::string FitColumns(std::string_view text, size_t columns) {
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const size_t width = ColumnsOf(DecodeUtf8(text, i, length));
    // A wide character is never split: with 2 columns, one narrow character followed by a wide one
    // yields only the narrow one.
    if (used + width > columns) return std::string(text.substr(0, i));
    used += width;
    i += length;
  }
  return std::string(text);
}

}  // namespace tlm
