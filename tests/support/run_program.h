#pragma once
// Runs one of the project's programs as a user would and captures what it says: the end-to-end
// tests of tlm and the stub use this.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tlm::test {

struct RunResult {
  int status = -1;  // exit status; -1 when the program could not start or was killed
  std::string out, err;
};

// The folder the programs are built into (build/bin).
std::filesystem::path BinDir();

// Runs `program` (a path, or a name looked up in PATH) with `args`, stdin from /dev/null (no
// terminal), both output streams captured through files in `scratch`.
RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& scratch);

// The same in two steps, for a test that stops the program from outside: StartProgram returns
// the child's process id (-1 when it could not start) at once, WaitProgram waits for it and
// collects what it said (status -1 when it was killed).
pid_t StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& scratch);
RunResult WaitProgram(pid_t pid, const std::filesystem::path& scratch);

}  // namespace tlm::test
