#pragma once
// How the stub starts when a file manager runs it: without a terminal, so nobody would see its
// text or could answer its question. It then opens itself in the desktop's terminal emulator
// (Debian's x-terminal-emulator, else xterm), which keeps the window open until the person has
// read the result (--pause); where there is no display or no terminal emulator it writes why into
// a log file beside itself (or in the home folder when its own folder is not writable).

#include <optional>
#include <string>
#include <vector>

namespace tlm::stub {

// Set in the environment of the terminal emulator, so that a stub that still finds no terminal
// there does not try again.
inline constexpr const char* kInTerminalVariable = "TRELMONT_STUB_IN_TERMINAL";

// Nothing when the stub runs here (it was given arguments, or it has a terminal); else the exit
// status after it tried to open itself in a terminal emulator and wrote the log.
std::optional<int> StartFromDesktop(const std::vector<std::string>& args, const std::string& self);

// The log beside `self` that says why the stub could not run: the completed path, or empty when
// no folder took it.
std::string WriteStartLog(const std::string& self, const std::string& why);

// The end of a run in a window of its own: waits for the Enter key before the window closes.
void PauseBeforeClosing();

}  // namespace tlm::stub
