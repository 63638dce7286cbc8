// Generates the built-in CP936 table (platform/cp936_table.h) from the build machine's iconv.
//
// Run at build time: `cp936_table_gen OUTPUT.cc`. It asks iconv, one character at a time, for
// every single byte 0x80..0xFF, every double-byte sequence with a lead byte 0x81..0xFE, and every
// Unicode code point, and writes what iconv answers as constant arrays. The program that uses the
// table then converts exactly as iconv does, without loading iconv's modules at run time.
//
// It stops with an error when iconv's CP936 has a shape the table cannot hold (a code point beyond
// U+FFFF, a lead byte that stands alone, a trail byte outside 0x40..0xFE, ASCII not mapped to
// itself), so that a surprise on some machine breaks the build instead of changing conversions.

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrails = kTrailLast - kTrailFirst + 1;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "cp936_table_gen: %s\n", why.c_str());
  std::exit(1);
}

// Converts `in` with `cd` in one go; false when iconv refuses any of it (also when incomplete).
bool Convert(iconv_t cd, const std::string& in, std::string* out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  out->assign(buffer, outPtr);
  return inLeft == 0;
}

// The code point of a UTF-32LE result holding exactly one character, or -1.
long OneCodePoint(const std::string& utf32) {
  if (utf32.size() != 4) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(utf32.data());
  return long(p[0]) | long(p[1]) << 8 | long(p[2]) << 16 | long(p[3]) << 24;
}

void WriteArray(std::FILE* f, const char* type, const char* name,
                const std::vector<unsigned>& values) {
  std::fprintf(f, "const %s %s[%zu] = {", type, name, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::fprintf(f, "%s0x%X,", i % 12 == 0 ? "\n    " : " ", values[i]);
  }
  std::fprintf(f, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: cp936_table_gen OUTPUT.cc");
  iconv_t decoder = iconv_open("UTF-32LE", "CP936");
  iconv_t encoder = iconv_open("CP936", "UTF-32LE");
  if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
    Fail("iconv has no CP936 on this machine");
  }

  std::string out;
  for (unsigned b = 0; b < 0x80; ++b) {
    if (!Convert(decoder, std::string(1, char(b)), &out) || OneCodePoint(out) != long(b)) {
      Fail("an ASCII byte does not decode to itself");
    }
  }
  // Single bytes 0x80..0xFF: a code point, or 0 when the byte is no character by itself.
  std::vector<unsigned> single(0x80, 0);
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    if (!Convert(decoder, std::string(1, char(b)), &out)) continue;
    long cp = OneCodePoint(out);
    if (cp <= 0 || cp > 0xFFFF) Fail("a single byte decodes beyond the table's range");
    if (b >= kLeadFirst && b <= kLeadLast) Fail("a lead byte decodes by itself");
    single[b - 0x80] = unsigned(cp);
  }
  // Double bytes: kDoubleDecode[(lead - 0x81) * 191 + (trail - 0x40)], 0 for no character.
  std::vector<unsigned> dbl((kLeadLast - kLeadFirst + 1) * kTrails, 0);
  size_t doubles = 0;
  for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
    for (unsigned trail = 0; trail <= 0xFF; ++trail) {
      if (!Convert(decoder, std::string{char(lead), char(trail)}, &out)) continue;
      long cp = OneCodePoint(out);
      if (cp <= 0 || cp > 0xFFFF) Fail("a double byte decodes to other than one BMP character");
      if (trail < kTrailFirst || trail > kTrailLast) Fail("a trail byte lies outside 0x40..0xFE");
      dbl[(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)] = unsigned(cp);
      ++doubles;
    }
  }

  // Encoding of every code point: bytes as one value (single byte b, or lead << 8 | trail).
  std::map<unsigned, unsigned> encode;
  std::vector<unsigned> dropped;
  for (unsigned long cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string in{char(cp & 0xFF), char(cp >> 8 & 0xFF), char(cp >> 16 & 0xFF), 0};
    if (!Convert(encoder, in, &out)) continue;
    // glibc drops some characters without a trace (the tag characters U+E0000..U+E007F): a
    // name would silently lose them, so the table gives them no form and they are refused.
    if (out.empty()) {
      dropped.push_back(unsigned(cp));
      continue;
    }
    if (cp > 0xFFFF) Fail("code point " + std::to_string(cp) + " beyond U+FFFF has a CP936 form");
    const auto* p = reinterpret_cast<const unsigned char*>(out.data());
    if (out.size() == 1 && p[0] >= 0x80) {
      encode[unsigned(cp)] = p[0];
    } else if (out.size() == 2 && p[0] >= kLeadFirst && p[0] <= kLeadLast) {
      encode[unsigned(cp)] = unsigned(p[0]) << 8 | p[1];
    } else {
      Fail("a code point encodes to an unexpected byte sequence");
    }
  }
  iconv_close(decoder);
  iconv_close(encoder);

  // Two-level encode table: kEncodePage[cp >> 8] is 0 (no character in that page) or the page's
  // number + 1 in kEncode, which holds 256 values per page (0 for no character).
  std::vector<unsigned> pageIndex(256, 0);
  std::vector<unsigned> pages;
  for (const auto& [cp, bytes] : encode) {
    unsigned page = cp >> 8;
    if (pageIndex[page] == 0) {
      pages.resize(pages.size() + 256, 0);
      pageIndex[page] = unsigned(pages.size() / 256);
    }
    pages[(pageIndex[page] - 1) * 256 + (cp & 0xFF)] = bytes;
  }
  if (pages.size() / 256 > 255) Fail("too many encode pages");

  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) Fail(std::string("cannot write ") + argv[1]);
  std::fprintf(
      f,
      "// Generated at build time by cp936_table_gen from this machine's iconv: %zu double-"
      "byte\n// characters, %zu encodable code points beyond ASCII; %zu code points that "
      "iconv drops\n// without a trace have no form here. Do not edit.\n\n"
      "#include \"platform/cp936_table.h\"\n\nnamespace tlm::cp936 {\n\n",
      doubles, encode.size(), dropped.size());
  WriteArray(f, "uint16_t", "kSingleDecode", single);
  WriteArray(f, "uint16_t", "kDoubleDecode", dbl);
  WriteArray(f, "uint8_t", "kEncodePage", pageIndex);
  WriteArray(f, "uint16_t", "kEncode", pages);
  std::fprintf(f, "const size_t kEncodePages = %zu;\n\n}  // namespace tlm::cp936\n",
               pages.size() / 256);
  if (std::fclose(f) != 0) Fail(std::string("cannot write ") + argv[1]);
  return 0;
}
