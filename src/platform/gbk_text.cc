/*
 * Converts text between UTF-8 and GBK by table lookup and cuts GBK text at character boundaries.
 * Encoding decodes one UTF-8 character at a time and looks up its bytes in a two-level table;
 * decoding tries the single-byte table first and then the double-byte one. In both directions a
 * table value of 0 means no such character, and the whole text is refused with a message that
 * quotes it.
 */
#include "platform/gbk_text.h"

#include <cstdint>

#include "platform/cp936_table.h"

// Conversion goes through the built-in CP936 table (platform/cp936_table.h), generated from
// iconv at build time: the same answers as iconv's "CP936", without loading iconv's modules,
// and several times faster for the short names of a patch (no converter to open per call).

namespace tlm {
namespace {

constexpr std::string_view kCannotEncode = "下列文本无法以 GBK 编码保存：";
constexpr std::string_view kNotGbk = "下列文本不是有效的 GBK 编码：";

Status Refused(std::string_view what, std::string_view input) {
  return Status::Error(ErrorKind::kRefused, std::string(what) + std::string(input));
}

// Reads one UTF-8 character at `i`; false on bytes that are not strict UTF-8 (overlong forms,
// surrogates, code points beyond U+10FFFF, a sequence cut short), as iconv refuses them.
bool NextUtf8(std::string_view s, size_t& i, uint32_t& cp) {
  const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len;
  // `min` is the smallest code point that needs `len` bytes; a smaller result is an overlong form.
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    unsigned char t = byte(i + k);
    if ((t & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
    cp = cp << 6 | (t & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

// Three bytes are enough, since the decode tables hold 16-bit code points.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

Result<std::string> ToGbk(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    if (!NextUtf8(utf8, i, cp)) return Refused(kCannotEncode, utf8);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // Keeps cp >> 8 within the 256 entries of kEncodePage.
    if (cp > 0xFFFF) return Refused(kCannotEncode, utf8);
    unsigned page = cp936::kEncodePage[cp >> 8];
    // Page numbers are stored plus one, so that 0 can mean an empty page. For U+4E2D, entry 0x4E
    // picks the page and 0x2D the place in it, giving 0xD6D0, written as D6 then D0.
    uint16_t bytes = page == 0 ? 0 : cp936::kEncode[(page - 1) * 256 + (cp & 0xFF)];
    if (bytes == 0) return Refused(kCannotEncode, utf8);
    if (bytes >= 0x100) out += static_cast<char>(bytes >> 8);
    out += static_cast<char>(bytes & 0xFF);
  }
  return out;
}

Result<std::string> FromGbk(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  for (size_t i = 0; i < gbk.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(gbk[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    uint16_t cp = cp936::kSingleDecode[c - 0x80];
    if (cp == 0 && c >= cp936::kLeadFirst && c <= cp936::kLeadLast && i + 1 < gbk.size()) {
      unsigned char t = static_cast<unsigned char>(gbk[i + 1]);
      if (t >= cp936::kTrailFirst && t <= cp936::kTrailLast) {
        cp = cp936::kDoubleDecode[(c - cp936::kLeadFirst) * cp936::kTrails +
                                  (t - cp936::kTrailFirst)];
        // Steps over the trail byte, which may lie in the ASCII range and would otherwise be read
        // again as a character of its own.
        ++i;
      }
    }
    if (cp == 0) return Refused(kNotGbk, gbk);
    AppendUtf8(out, cp);
  }
  return out;
}

std::string CutGbkAtCharBoundary(std::string_view gbk, size_t maxBytes) {
  size_t i = 0;
  while (i < gbk.size()) {
    unsigned char c = static_cast<unsigned char>(gbk[i]);
    // A lead byte at the very end has no partner and counts as one byte.
    size_t width = (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
    // With maxBytes 4, three double-byte characters are cut to two, and "A" followed by two of
    // them to 3 bytes.
    if (i + width > maxBytes) break;
    i += width;
  }
  return std::string(gbk.substr(0, i));
}

// Measures and cuts in GBK, then converts back, so the limit applies to the stored bytes and not
// to the UTF-8 length. `wasCut` may be null, and is not written when `utf8` cannot be encoded.
Result<std::string> CutUtf8ToGbkBytes(std::string_view utf8, size_t maxBytes, bool* wasCut) {
  auto gbk = ToGbk(utf8);
  if (!gbk) return gbk.status();
  std::string cut = CutGbkAtCharBoundary(*gbk, maxBytes);
  if (wasCut) *wasCut = cut.size() != gbk->size();
  return FromGbk(cut);
}

}  // namespace tlm
