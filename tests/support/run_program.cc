/*
 * Runs a child process with its output redirected to two files in the scratch folder, then reads
 * them back once it has ended. StartProgram and WaitProgram share only the process id and that
 * folder, so both must get the same one. Each start truncates the files, so collect one run before
 * starting the next there.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_folder.h"

extern char** environ;

namespace tlm::test {
namespace fs = std::filesystem;

fs::path BinDir() {
  if (const char* dir = std::getenv("TLM_BIN_DIR")) return dir;
  // Without the variable, bin is taken beside the test binary's own folder: /b/tests/x gives
  // /b/bin.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

pid_t StartProgram(const fs::path& program, const std::vector<std::string>& args,
                   const fs::path& scratch) {
  fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `all`, which must therefore not change until the
  // spawn returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

RunResult WaitProgram(pid_t pid, const fs::path& scratch) {
  RunResult result;
  // A pid of -1 must not reach waitpid, which would then wait for any child.
  if (pid > 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  result.out = ReadText(scratch / "stdout.txt");
  result.err = ReadText(scratch / "stderr.txt");
  return result;
}

RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& scratch) {
  return WaitProgram(StartProgram(program, args, scratch), scratch);
}

}  // namespace tlm::test
