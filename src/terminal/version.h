#pragma once
// The version the terminal programs report (--version), set from the project's version.

namespace tlm {

inline constexpr const char* kTrelmontVersion = TRELMONT_VERSION;

}  // namespace tlm
