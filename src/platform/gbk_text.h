#pragma once
// Text conversion at the boundary of every stored format.
//
// Inside the process all text is UTF-8. Patch headers and records, project files and the log file
// hold text in Windows code page 936 (GBK), as Trelmont on Windows writes them. Conversion happens
// here and nowhere else, and it never substitutes: text that CP936 cannot represent (or bytes that
// are not valid CP936) is a failure that names the offending text.

#include <string>
#include <string_view>

#include "platform/status.h"

namespace tlm {

// UTF-8 -> CP936 bytes. Fails when a character has no CP936 form or the input is not UTF-8.
Result<std::string> ToGbk(std::string_view utf8);

// CP936 bytes -> UTF-8. Fails on a byte sequence that is not valid CP936.
Result<std::string> FromGbk(std::string_view gbk);

// Cuts GBK bytes to at most maxBytes without splitting a double-byte character (a lead byte is
// 0x81..0xFE and always takes the byte after it, which may be 0x5C, a backslash).
std::string CutGbkAtCharBoundary(std::string_view gbk, size_t maxBytes);

// Cuts UTF-8 text so that its GBK form holds at most maxBytes, at a character boundary.
// Returns the cut UTF-8 text; `wasCut` tells whether anything was dropped.
Result<std::string> CutUtf8ToGbkBytes(std::string_view utf8, size_t maxBytes, bool* wasCut);

}  // namespace tlm
