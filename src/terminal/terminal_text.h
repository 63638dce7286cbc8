#pragma once
// Text for a terminal. Names, folders and dialog texts read from a patch are outside input: a
// control byte in them must not reach the terminal, where an escape sequence could rewrite the
// screen or the window title. Every text the terminal front ends print goes through here.

#include <string>
#include <string_view>

namespace tlm {

// `text` with every control character (C0, DEL, and the C1 range U+0080..U+009F) written as a
// visible escape such as \x1b. Line feeds are kept when `keepLineFeeds` is set, else escaped too.
std::string ForTerminal(std::string_view text, bool keepLineFeeds = true);

// A name stored in a patch as this system writes it ('/' between folders); a name that could
// not name a file here (a damaged or hostile patch) is given as stored. Not escaped.
std::string ShownStoredName(const std::string& stored);

// The code point of the UTF-8 character at `at` in `text`, and its `length` in bytes (a broken
// sequence counts as what its lead byte announces, cut at the end of the text).
unsigned DecodeUtf8(std::string_view text, size_t at, size_t& length);
// Columns a character takes on a terminal: two for the wide East Asian ranges, else one.
size_t ColumnsOf(unsigned codePoint);
// `text` cut after at most `columns` columns, at a character boundary.
std::string FitColumns(std::string_view text, size_t columns);

}  // namespace tlm
