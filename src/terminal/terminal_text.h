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

}  // namespace tlm
