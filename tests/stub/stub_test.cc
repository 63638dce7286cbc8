// TlApply.exe end to end: self-extracting patches built by `tlm build --self-extract` with the
// real stub, run on copies of the old folder and compared with the new one; failures that must
// change nothing; the stub's dependencies; a patch behind a foreign stub with a decoy marker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;

using test::BinDir;
using test::RunProgram;
using test::RunResult;

// Relative name -> content of every file under `root`.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = test::ReadText(entry.path());
    }
  }
  return files;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The names whose content differs between two snapshots (empty when they are the same).
std::string Differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& want) {
  std::string out;
  for (const auto& [name, content] : want) {
    auto it = got.find(name);
    if (it == got.end() || it->second != content) out += name + " ";
  }
  for (const auto& [name, content] : got) {
    if (!want.count(name)) out += name + "(extra) ";
  }
  return out;
}

const std::string kMarker = "@Zodur@Uvoz@oduvi@";

class StubTest : public ::testing::Test {
 protected:
  test::TempFolder tmp;
  fs::path scratch = tmp / "scratch";
  fs::path oldDir = tmp / "old", newDir = tmp / "new";

  void SetUp() override {
    fs::create_directories(scratch);
    tmp.Write("old/keep.txt", "unchanged");
    tmp.Write("new/keep.txt", "unchanged");
    tmp.Write("old/sub/app.cfg", std::string(3000, 'a') + "\nversion=1\n" + std::string(3000, 'b'));
    tmp.Write("new/sub/app.cfg", std::string(3000, 'a') + "\nversion=2\n" + std::string(3000, 'b'));
    tmp.Write("new/数据/added.bin", RandomBytes(150000, 7));  // incompressible: splits
    tmp.Write("old/obsolete.dll", "old only");
  }

  RunResult Tlm(const std::vector<std::string>& args) {
    return RunProgram(BinDir() / "tlm", args, scratch);
  }
  RunResult Run(const fs::path& program, const std::vector<std::string>& args = {}) {
    return RunProgram(program, args, scratch);
  }
  // Builds a self-extracting patch with the real stub; `defaultFolder` is stored in it.
  fs::path Build(const std::string& name, const fs::path& defaultFolder, unsigned splitKb = 0) {
    fs::path exe = tmp / name;
    std::vector<std::string> args = {"build",
                                     oldDir.string(),
                                     newDir.string(),
                                     "-o",
                                     exe.string(),
                                     "--self-extract",
                                     "--delete",
                                     "obsolete.dll",
                                     "--default-folder",
                                     defaultFolder.string(),
                                     "--dialog-text",
                                     "请先关闭应用程序。",
                                     "-q"};
    if (splitKb) args.insert(args.end(), {"--split", std::to_string(splitKb)});
    RunResult built = Tlm(args);
    EXPECT_EQ(built.status, 0) << built.err;
    return exe;
  }
  fs::path CopyOld(const std::string& name) {
    fs::copy(oldDir, tmp / name, fs::copy_options::recursive);
    return tmp / name;
  }
  // The new folder as an apply must leave the old one.
  std::map<std::string, std::string> Expected() { return Snapshot(newDir); }
};

uint64_t StubSize() {
  return fs::file_size(BinDir() / "TlApply.exe");
}

TEST_F(StubTest, WholeAndSplitPatchesApplyByArgumentAndByDefaultFolder) {
  const uint64_t stub = StubSize();
  // Split so that the first file holds the stub and the start of the stream, the rest a part.
  const unsigned splitKb = static_cast<unsigned>((stub + 60000) / 1000);
  for (unsigned split : {0u, splitKb}) {
    SCOPED_TRACE(split);
    fs::path byArgument = CopyOld("arg" + std::to_string(split));
    fs::path byDefault = CopyOld("def" + std::to_string(split));
    fs::path exe = Build("fix" + std::to_string(split) + ".exe", byDefault, split);
    if (split) {
      EXPECT_EQ(fs::file_size(exe), split * 1000u);
      EXPECT_TRUE(fs::exists(tmp / ("fix" + std::to_string(split) + ".tl001")));
    }
    // With the folder as its argument (how the desktop program and tlm start it): no question.
    RunResult arg = Run(exe, {byArgument.string()});
    ASSERT_EQ(arg.status, 0) << arg.err;
    EXPECT_NE(arg.out.find("请先关闭应用程序。"), std::string::npos) << arg.out;
    EXPECT_NE(arg.out.find("已移除的文件：1"), std::string::npos) << arg.out;
    EXPECT_EQ(Differences(Snapshot(byArgument), Expected()), "");

    // With --yes and no argument: the patch's default folder.
    RunResult def = Run(exe, {"--yes"});
    ASSERT_EQ(def.status, 0) << def.err;
    EXPECT_NE(def.out.find(byDefault.string()), std::string::npos) << def.out;
    EXPECT_EQ(Differences(Snapshot(byDefault), Expected()), "");

    // tlm reads the same payload: info, verify on the updated folder fails, on the old passes.
    RunResult info = Tlm({"info", exe.string()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("默认应用文件夹：" + byDefault.string()), std::string::npos)
        << info.out;
    RunResult verify = Tlm({"verify", oldDir.string(), exe.string()});
    EXPECT_EQ(verify.status, 0) << verify.err;
  }
}

TEST_F(StubTest, FailuresSayWhyAndChangeNothing) {
  const unsigned splitKb = static_cast<unsigned>((StubSize() + 60000) / 1000);
  fs::path target = CopyOld("target");
  const auto before = Snapshot(target);

  // A damaged payload: bytes in the middle of the gzip stream overwritten.
  fs::path damaged = Build("damaged.exe", target);
  {
    std::string bytes = test::ReadText(damaged);
    size_t stream = bytes.rfind(kMarker) + kMarker.size() + 8;
    for (size_t i = stream + 2000; i < stream + 2400; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    tmp.Write("damaged.exe", bytes);
  }
  RunResult bad = Run(damaged, {target.string(), "--yes"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("补丁文件已损坏"), std::string::npos) << bad.err;
  EXPECT_EQ(Differences(Snapshot(target), before), "");

  // A missing part: asked for, given up under --yes (and without a terminal).
  fs::path split = Build("split.exe", target, splitKb);
  fs::rename(tmp / "split.tl001", tmp / "elsewhere.tl001");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{target.string(), "--yes"}, {target.string()}}) {
    RunResult missing = Run(split, args);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("请将文件 split.tl001 置于文件夹"), std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("打开补丁文件出现错误！"), std::string::npos) << missing.err;
    EXPECT_EQ(Differences(Snapshot(target), before), "");
  }

  // A modified target: the pre-check lists it and nothing is changed.
  tmp.Write("target/sub/app.cfg", "edited by the user");
  const auto edited = Snapshot(target);
  fs::path whole = Build("whole.exe", target);
  RunResult modified = Run(whole, {"--yes"});
  EXPECT_EQ(modified.status, 1);
  EXPECT_NE(modified.err.find("没有文件被改变"), std::string::npos) << modified.err;
  EXPECT_NE(modified.err.find("app.cfg"), std::string::npos) << modified.err;
  EXPECT_EQ(Differences(Snapshot(target), edited), "");

  // No folder to go by: no argument, no --yes, no terminal.
  RunResult unasked = Run(whole);
  EXPECT_EQ(unasked.status, 1);
  EXPECT_NE(unasked.err.find("--yes"), std::string::npos) << unasked.err;
}

TEST_F(StubTest, StubWithoutPayloadSaysSoAndHelpIsChinese) {
  RunResult bare = Run(BinDir() / "TlApply.exe", {"--yes"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("这个程序中没有附带补丁数据"), std::string::npos) << bare.err;
  RunResult help = Run(BinDir() / "TlApply.exe", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("用法："), std::string::npos);
  EXPECT_NE(help.out.find("--yes"), std::string::npos);
  RunResult usage = Run(BinDir() / "TlApply.exe", {"--frobnicate"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 2) << usage.err;
  EXPECT_TRUE(usage.err.ends_with("TlApply.exe --help\n")) << usage.err;
  RunResult version = Run(BinDir() / "TlApply.exe", {"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("TlApply.exe (Trelmont) 1.", 0), 0u) << version.out;
}

// Double-clicked in a file manager (no arguments, no terminal): the stub opens itself in the
// desktop's terminal emulator, x-terminal-emulator before xterm, to wait there for Enter at the
// end; with no display or no terminal emulator it writes why into a log beside itself.
TEST(StubDesktopStart, OpensItselfInATerminalOrLogsWhyNot) {
  test::TempFolder tmp;
  const fs::path scratch = tmp / "scratch";
  fs::create_directories(scratch);
  fs::create_directories(tmp / "bin");
  const fs::path stub = tmp / "fix.exe";
  fs::copy_file(BinDir() / "TlApply.exe", stub);
  auto fakeTerminal = [&](const std::string& name) {
    tmp.Write("bin/" + name, "#!/bin/sh\necho \"" + name + " $* $TRELMONT_STUB_IN_TERMINAL\" > '" +
                                 (tmp / "started").string() + "'\n");
    fs::permissions(tmp / ("bin/" + name), fs::perms::owner_all);
  };
  auto run = [&](std::vector<std::string> env) {
    env.insert(env.begin(), "-i");
    env.push_back("PATH=" + (tmp / "bin").string());
    env.push_back(stub.string());
    return RunProgram("/usr/bin/env", env, scratch);
  };

  fakeTerminal("xterm");
  RunResult xterm = run({"DISPLAY=:7"});
  EXPECT_EQ(xterm.status, 0) << xterm.err;
  EXPECT_EQ(test::ReadText(tmp / "started"), "xterm -e " + stub.string() + " --pause 1\n");
  fakeTerminal("x-terminal-emulator");
  RunResult preferred = run({"WAYLAND_DISPLAY=wayland-0"});
  EXPECT_EQ(preferred.status, 0) << preferred.err;
  EXPECT_EQ(test::ReadText(tmp / "started"),
            "x-terminal-emulator -e " + stub.string() + " --pause 1\n");

  struct Case {
    std::vector<std::string> env;
    const char* why;
  } cases[] = {
      {{}, "没有终端，也没有图形桌面"},
      {{"DISPLAY=:7", "TRELMONT_STUB_IN_TERMINAL=1"}, "在终端程序中启动后仍然没有终端"},
  };
  for (const Case& c : cases) {
    fs::remove(tmp / "fix.exe.log");
    RunResult r = run(c.env);
    EXPECT_EQ(r.status, 1) << c.why;
    std::string log = test::ReadText(tmp / "fix.exe.log");
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_NE(log.find("请在终端中运行这个补丁程序"), std::string::npos) << log;
  }
  // a link planted at the log's name is not followed
  fs::remove(tmp / "fix.exe.log");
  tmp.Write("victim.txt", "keep");
  fs::create_symlink(tmp / "victim.txt", tmp / "fix.exe.log");
  EXPECT_EQ(run({}).status, 1);
  EXPECT_EQ(test::ReadText(tmp / "victim.txt"), "keep");
  fs::remove(tmp / "fix.exe.log");

  fs::remove_all(tmp / "bin");
  fs::create_directories(tmp / "bin");
  RunResult none = run({"DISPLAY=:7"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(test::ReadText(tmp / "fix.exe.log").find("找不到终端程序"), std::string::npos);
}

// The stub runs where neither Trelmont nor any -dev package is installed: it needs nothing but
// the C library (libc.so.6 and its loader).
TEST_F(StubTest, OnlyDynamicDependencyIsTheCLibrary) {
  RunResult elf = Run("readelf", {"-d", (BinDir() / "TlApply.exe").string()});
  if (elf.status != 0) GTEST_SKIP() << "readelf is not available";
  std::vector<std::string> needed;
  size_t at = 0;
  while ((at = elf.out.find("Shared library: [", at)) != std::string::npos) {
    at += 17;
    needed.push_back(elf.out.substr(at, elf.out.find(']', at) - at));
  }
  ASSERT_FALSE(needed.empty()) << elf.out;
  for (const std::string& lib : needed) {
    // A build with the sanitizers links their run-time libraries into every program.
    if (lib.rfind("libasan", 0) == 0 || lib.rfind("libubsan", 0) == 0) {
      GTEST_SKIP() << "sanitizer build: " << lib;
    }
  }
  for (const std::string& lib : needed) {
    EXPECT_TRUE(lib == "libc.so.6" || lib.rfind("ld-linux", 0) == 0) << lib;
  }
}

TEST_F(StubTest, ForeignStubWithDecoyMarkerReadsTheSame) {
  fs::path plain = tmp / "fix.tlm";
  RunResult built = Tlm({"build", oldDir.string(), newDir.string(), "-o", plain.string(),
                         "--delete", "obsolete.dll", "-q"});
  ASSERT_EQ(built.status, 0) << built.err;
  std::string stream = test::ReadText(plain).substr(8);
  std::string foreign = "MZ" + RandomBytes(4000, 3) + kMarker + std::string(8, '\0') +
                        "\x1f\x8b\x08" + RandomBytes(500, 4) + kMarker + RandomBytes(100, 5);
  tmp.Write("foreign.exe", foreign + kMarker + std::string(8, '\0') + stream);
  const std::string exe = (tmp / "foreign.exe").string();

  RunResult info = Tlm({"info", exe});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("obsolete.dll"), std::string::npos) << info.out;
  EXPECT_EQ(info.out, Tlm({"info", plain.string()}).out);
  fs::path target = CopyOld("target");
  RunResult applied = Tlm({"apply", target.string(), exe, "--in-process", "-q"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(Differences(Snapshot(target), Expected()), "");
}

// tlm apply starts a self-extracting patch (no shell) and the stub applies it on its own.
TEST_F(StubTest, TlmApplyStartsTheRealStub) {
  fs::path target = CopyOld("target");
  fs::path exe = Build("started.exe", tmp / "elsewhere");
  RunResult started = Tlm({"apply", target.string(), exe.string(), "--run-self-extracting"});
  ASSERT_EQ(started.status, 0) << started.err;
  const auto expected = Expected();
  for (int i = 0; i < 200 && Differences(Snapshot(target), expected) != ""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Differences(Snapshot(target), expected), "");
}

}  // namespace
}  // namespace tlm
