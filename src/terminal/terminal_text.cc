/*
 * Copies text byte by byte and replaces control characters with visible hexadecimal escapes.
 */
#include "terminal/terminal_text.h"

#include <cstdio>

namespace tlm {
namespace {

// Values are at most 0x9f here, so four characters and the terminator fit the buffer; 0x09 becomes
// \x09.
void AppendEscape(std::string& out, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", value);
  out += buffer;
}

}  // namespace

std::string ForTerminal(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and count as below 0x20.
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
      // Other UTF-8 bytes pass unchanged, as does a 0xc2 at the end of the text.
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tlm
