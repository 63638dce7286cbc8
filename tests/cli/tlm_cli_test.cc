// The tlm command line end to end: arguments in, stdout, stderr and exit status out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/file_time.h"
#include "platform/folder_lock.h"
#include "support/golden_patch.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {
namespace fs = std::filesystem;

using test::BinDir;
using test::RunProgram;
using test::RunResult;

// Gives every test its own temporary folder with a small old and new tree, and runs the real tlm
// program on it. The trees hold one unchanged file, one modified, one added, one hidden and one
// that exists only in the old tree. The counts the tests look for in the output follow from these
// files, so a file added in SetUp changes them.
class TlmCliTest : public ::testing::Test {
 protected:
  test::TempFolder tmp;
  // Members are initialised in the order of declaration, so tmp has to stay above the paths built
  // from it.
  fs::path scratch = tmp / "scratch";
  std::string oldDir = (tmp / "old").string(), newDir = (tmp / "new").string();

  void SetUp() override {
    fs::create_directories(scratch);
    tmp.Write("old/keep.txt", "unchanged");
    tmp.Write("new/keep.txt", "unchanged");
    // Both versions are 6011 bytes long (3000 + 11 + 3000) and differ in a single digit, so the
    // size alone does not show the change.
    tmp.Write("old/sub/app.cfg", std::string(3000, 'a') + "\nversion=1\n" + std::string(3000, 'b'));
    tmp.Write("new/sub/app.cfg", std::string(3000, 'a') + "\nversion=2\n" + std::string(3000, 'b'));
    tmp.Write("new/added.txt", "fresh");
    tmp.Write("new/.hidden", "left out");
    tmp.Write("old/obsolete.dll", "old only");
    // Equal content is not enough here: BuildInfoApplyRoundTrip expects keep.txt to be skipped and
    // no record for a file that differs only in its time, so the times are made equal too.
    ASSERT_TRUE(SetFileTimes(tmp / "new/keep.txt", *ReadFileTimes(tmp / "old/keep.txt")).ok());
  }

  RunResult Tlm(const std::vector<std::string>& args) {
    return RunProgram(BinDir() / "tlm", args, scratch);
  }

  // A copy of tlm in a folder of its own, with `stub` as TlApply.exe beside it when not empty.
  fs::path PrivateTlm(const std::string& stub) {
    fs::path dir = tmp / "prog";
    fs::create_directories(dir);
    fs::copy_file(BinDir() / "tlm", dir / "tlm", fs::copy_options::overwrite_existing);
    // An empty stub leaves TlApply.exe out, but does not remove one that an earlier call in the
    // same test put there.
    if (!stub.empty()) tmp.Write("prog/TlApply.exe", stub);
    return dir / "tlm";
  }
};

// A usage error is two lines on stderr: what is wrong, then the usage ending in the command's
// help; exit 2, nothing on stdout.
TEST_F(TlmCliTest, UsageErrorsAreTwoLinesThatEndWithTheCommandsHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string first, help;
  } cases[] = {
      {{"build", oldDir},
       "tlm build：缺少参数：需要旧文件夹 OLD 和新文件夹 NEW",
       "tlm build --help"},
      {{"build", oldDir, newDir}, "tlm build：缺少补丁文件：-o PATCH", "tlm build --help"},
      {{"build", oldDir, newDir, "-o", "x", "--split", "70000"},
       "tlm build：选项 --split 需要 0 到 65535 之间的整数",
       "tlm build --help"},
      {{"build", "--frob"}, "tlm build：未知选项：--frob", "tlm build --help"},
      {{"frobnicate"}, "tlm：未知命令：frobnicate", "tlm --help"},
      {{}, "tlm：缺少命令", "tlm --help"},
      {{"apply", "x"}, "tlm apply：缺少参数", "tlm apply --help"},
      {{"apply", "a", "b", "c"}, "tlm apply：多余的参数：c", "tlm apply --help"},
      {{"apply", "a", "b", "--on-modified", "maybe"},
       "tlm apply：选项 --on-modified 只能是 stop 或 skip",
       "tlm apply --help"},
      {{"verify", "a", "b", "--backup"}, "tlm verify：未知选项：--backup", "tlm verify --help"},
      {{"--output=x", "build"}, "tlm：未知选项：--output", "tlm --help"},
  };
  for (const Case& c : cases) {
    RunResult r = Tlm(c.args);
    EXPECT_EQ(r.status, 2) << c.first;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.first + "\n用法：tlm", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("；详细说明：" + c.help + "\n")) << r.err;
  }
}

TEST_F(TlmCliTest, HelpAndVersionExitWithZero) {
  // every command has its own help, asked in any of these ways, with only its own options
  for (const auto& args : std::vector<std::vector<std::string>>{{"build", "--help"},
                                                                {"build", "-h"},
                                                                {"help", "build"},
                                                                {"-q", "build", "--frob", "-h"}}) {
    RunResult r = Tlm(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.rfind("用法：tlm build [选项] OLD NEW -o PATCH\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--default-folder=DIR"), std::string::npos);
    EXPECT_EQ(r.out.find("--backup-ext"), std::string::npos);
  }
  RunResult verify = Tlm({"verify", "--help"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out.find("--backup"), std::string::npos) << verify.out;

  // tlm --help: every command with every option, and no line wider than a terminal of 80
  RunResult all = Tlm({"--help"});
  EXPECT_EQ(all.status, 0);
  for (const char* item : {"build OLD NEW -o PATCH",
                           "apply FOLDER PATCH",
                           "verify FOLDER PATCH",
                           "info PATCH",
                           "--default-folder",
                           "--dialog-text",
                           "--delete",
                           "--exclude",
                           "--split",
                           "--self-extract",
                           "--project",
                           "--save-project",
                           "--log",
                           "--backup ",
                           "--backup-ext",
                           "--on-modified",
                           "--run-self-extracting",
                           "--quiet",
                           "--json",
                           "--version"}) {
    EXPECT_NE(all.out.find(item), std::string::npos) << item;
  }
  std::istringstream lines(all.out);
  for (std::string line; std::getline(lines, line);) {
    size_t columns = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c >= 0xe0)
        columns += 2;  // the Chinese text: three bytes, two columns
      else if (c < 0x80)
        columns += 1;
    }
    EXPECT_LE(columns, 82u) << line;  // closing punctuation may hang past 80
  }

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"version"}, {"info", "--version"}}) {
    RunResult r = Tlm(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.rfind("tlm (Trelmont) 1.", 0), 0u) << r.out;
  }
}

TEST_F(TlmCliTest, BuildInfoApplyRoundTrip) {
  std::string patch = (tmp / "fix.tlm").string();
  RunResult built = Tlm({"build", oldDir + "/", newDir, "-o", patch, "--delete", "obsolete.dll",
                         "--dialog-text", "请关闭程序"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find("已经被成功地创建"), std::string::npos);
  EXPECT_NE(built.out.find("写入的文件记录：2（新文件 1，已修改 1，仅时间不同 0）"),
            std::string::npos)
      << built.out;
  EXPECT_NE(built.out.find("未改变而跳过的文件：1"), std::string::npos);
  EXPECT_NE(built.out.find("作为隐藏或系统项目而略过的项目：1"), std::string::npos);

  RunResult info = Tlm({"info", patch});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("对话文本：请关闭程序"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  obsolete.dll"), std::string::npos);
  EXPECT_NE(info.out.find("  sub/app.cfg  已修改"), std::string::npos) << info.out;
  RunResult json = Tlm({"info", patch, "--json"});
  ASSERT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"recordCount\": 2"), std::string::npos) << json.out;
  // the name as this system writes it, and the stored name in a member of its own
  EXPECT_NE(json.out.find("\"name\": \"sub/app.cfg\", \"storedName\": \"sub\\\\app.cfg\""),
            std::string::npos)
      << json.out;

  fs::copy(oldDir, tmp / "app", fs::copy_options::recursive);
  RunResult verified = Tlm({"verify", (tmp / "app").string(), patch});
  EXPECT_EQ(verified.status, 0) << verified.err;
  RunResult applied = Tlm({"apply", (tmp / "app").string(), patch, "-q"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(test::ReadText(tmp / "app/sub/app.cfg"), test::ReadText(tmp / "new/sub/app.cfg"));
  EXPECT_EQ(test::ReadText(tmp / "app/added.txt"), "fresh");
  EXPECT_FALSE(fs::exists(tmp / "app/obsolete.dll"));

  // applied twice: every file already is the new one, so there is nothing to do and it says so
  RunResult again = Tlm({"apply", (tmp / "app").string(), patch});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("已是最新：sub/app.cfg"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("已是最新：added.txt"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("已更新的文件：0"), std::string::npos) << again.out;
  EXPECT_EQ(test::ReadText(tmp / "app/sub/app.cfg"), test::ReadText(tmp / "new/sub/app.cfg"));

  // a file that is neither the old nor the new one is still a problem, and nothing changes
  tmp.Write("app/sub/app.cfg", "edited by hand");
  RunResult neither = Tlm({"verify", (tmp / "app").string(), patch});
  EXPECT_EQ(neither.status, 1);
  EXPECT_NE(neither.err.find("下列文件与你想要用补丁来更新的文件不匹配："), std::string::npos)
      << neither.err;
}

// `--builder fine` end to end: a binary file with a byte changed every few hundred bytes, which
// spoils nearly every block of the classic rules, travels in a much smaller patch that verifies
// and applies byte for byte.
TEST_F(TlmCliTest, FineBuilderMakesASmallerPatchThatApplies) {
  // The fixed seed gives the same bytes on every run, so the size comparison below cannot vary by
  // chance.
  std::mt19937 rng(21);
  std::string old(120000, '\0');
  for (char& c : old) c = static_cast<char>(rng());
  std::string now = old;
  // The steps are 150 to 399 bytes long, which makes a little over 400 changes in 120000 bytes.
  // Flipping one bit with XOR changes the byte whatever its value, so no step is lost.
  for (size_t at = 17; at < now.size(); at += 150 + rng() % 250) now[at] ^= 0x20;
  // Copies 1500 bytes from offset 5000 of the old file to offset 40000 of the new one. Everything
  // behind that point moves, so data can no longer be matched at equal offsets alone.
  now.insert(now.size() / 3, old.substr(5000, 1500));
  tmp.Write("old/data.bin", old);
  tmp.Write("new/data.bin", now);

  uintmax_t sizes[2] = {};
  for (bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "classic");
    const std::string patch = (tmp / (fine ? "fine.tlm" : "classic.tlm")).string();
    std::vector<std::string> args = {"build", oldDir, newDir, "-o", patch};
    if (fine) args.insert(args.end(), {"--builder", "fine", "--verify"});
    RunResult built = Tlm(args);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");
    // One record more than in the round trip: data.bin joins sub/app.cfg as the second modified
    // file.
    EXPECT_NE(built.out.find("写入的文件记录：3（新文件 1，已修改 2，仅时间不同 0）"),
              std::string::npos)
        << built.out;
    // The bool serves as the index: sizes[0] is the classic patch and sizes[1] the fine one.
    sizes[fine] = fs::file_size(patch);
  }
  // The fine patch has to be smaller than a quarter of the classic one. Multiplying instead of
  // dividing avoids rounding.
  EXPECT_LT(sizes[1] * 4, sizes[0]) << "fine " << sizes[1] << ", classic " << sizes[0];

  fs::copy(oldDir, tmp / "app", fs::copy_options::recursive);
  RunResult applied = Tlm({"apply", (tmp / "app").string(), (tmp / "fine.tlm").string(), "-q"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(test::ReadText(tmp / "app/data.bin"), now);
  EXPECT_EQ(test::ReadText(tmp / "app/sub/app.cfg"), test::ReadText(tmp / "new/sub/app.cfg"));
  EXPECT_EQ(test::ReadText(tmp / "app/added.txt"), "fresh");
}

// -j sets how many threads build, never what they build; --best packs smaller and verifies; a
// worker count out of range is a usage error.
TEST_F(TlmCliTest, WorkerCountLeavesThePatchAsItIsAndBestPacksSmaller) {
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += "line " + std::to_string(rng() % 1000) + "\n";
    tmp.Write("old/t/f" + std::to_string(i) + ".txt", text);
    text[rng() % text.size()] = '#';
    tmp.Write("new/t/f" + std::to_string(i) + ".txt", text);
  }
  // Every file read once before the builds compared, whose records hold the access times.
  ASSERT_EQ(Tlm({"build", oldDir, newDir, "-o", (tmp / "warm.tlm").string(), "-q"}).status, 0);
  std::string patches[3];
  const std::vector<std::vector<std::string>> extra = {
      {"-j", "1"}, {"--jobs=4"}, {"--best", "-j", "3", "--verify"}};
  for (size_t k = 0; k < extra.size(); ++k) {
    const std::string patch = (tmp / ("p" + std::to_string(k) + ".tlm")).string();
    std::vector<std::string> args = {"build", oldDir, newDir, "-o", patch, "-q"};
    args.insert(args.end(), extra[k].begin(), extra[k].end());
    RunResult built = Tlm(args);
    ASSERT_EQ(built.status, 0) << built.err;
    patches[k] = test::ReadText(patch);
  }
  EXPECT_TRUE(patches[0] == patches[1]);
  EXPECT_LT(patches[2].size(), patches[0].size());
  EXPECT_EQ(Tlm({"build", oldDir, newDir, "-o", (tmp / "x.tlm").string(), "-j", "257"}).status, 2);
}

TEST_F(TlmCliTest, HashTrailerIsWrittenUnlessRefusedAndInfoSaysSo) {
  struct Case {
    std::vector<std::string> extra;
    bool hashes;
    const char* text;
    const char* json;
  } cases[] = {{{}, true, "SHA-256 散列值：有", "\"hashes\": true"},
               {{"--verify"}, true, "SHA-256 散列值：有", "\"hashes\": true"},
               {{"--no-hashes"}, false, "SHA-256 散列值：无", "\"hashes\": false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string patch = (tmp / "h.tlm").string();
    std::vector<std::string> args = {"build", oldDir, newDir, "-o", patch, "-q", "-f"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult built = Tlm(args);
    ASSERT_EQ(built.status, 0) << built.err;
    RunResult info = Tlm({"info", patch});
    EXPECT_NE(info.out.find(c.text), std::string::npos) << info.out;
    // each record's digests, old and new
    EXPECT_EQ(info.out.find("    SHA-256 ") != std::string::npos, c.hashes) << info.out;
    RunResult json = Tlm({"info", patch, "--json"});
    EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
    // the self-test leaves nothing beside the patch
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".trelmont", 0), std::string::npos)
          << entry.path();
    }
  }
}

// Goes through failures that end with status 1 and, where a patch was to be built from differing
// folders or empty ones, checks that no output file is left behind.
TEST_F(TlmCliTest, FailuresExitWithOneAndSayWhy) {
  RunResult same = Tlm({"build", oldDir, oldDir, "-o", (tmp / "x.tlm").string()});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("指定不同的名字"), std::string::npos);

  // Two empty folders with different names get past the check for equal names, so the build fails
  // because there is nothing to put into a patch.
  fs::create_directories(tmp / "same1");
  fs::create_directories(tmp / "same2");
  RunResult nothing = Tlm({"build", (tmp / "same1").string(), (tmp / "same2").string(), "-o",
                           (tmp / "y.tlm").string()});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.err.find("旧文件所在文件夹与新文件所在文件夹完全相同。"), std::string::npos)
      << nothing.err;
  EXPECT_FALSE(fs::exists(tmp / "y.tlm"));

  // The name to delete climbs out of the old folder, which must stop the build before a patch
  // exists.
  RunResult outside =
      Tlm({"build", oldDir, newDir, "-o", (tmp / "z.tlm").string(), "--delete", "../elsewhere"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_FALSE(fs::exists(tmp / "z.tlm"));

  RunResult missing = Tlm({"apply", oldDir, (tmp / "missing.tlm").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("打开补丁文件出现错误！"), std::string::npos) << missing.err;

  // A private copy of the program is used so that a TlApply.exe in the build folder cannot affect
  // the result.
  RunResult noStub = RunProgram(
      PrivateTlm(""), {"build", oldDir, newDir, "-o", (tmp / "fix.exe").string(), "--self-extract"},
      scratch);
  EXPECT_EQ(noStub.status, 1);
  EXPECT_NE(noStub.err.find("无法找到文件“TlApply.exe”"), std::string::npos) << noStub.err;
  EXPECT_FALSE(fs::exists(tmp / "fix.exe"));
}

TEST_F(TlmCliTest, StopsByAFlagsFixedAnswerAreFailuresNotChoices) {
  // A record whose literal does not give the new file's sum: the damaged-patch question is
  // answered by the flag, and the run is a failure (1), not the user's stop (3).
  tmp.Write("app/a.txt", "abc");
  // The record promises a change from "abc" to "abd", and app/a.txt holds "abc", so the file
  // itself matches and the fault can only lie in the patch.
  test::GoldenRecord record{
      "a.txt", false, test::GoldenSum("abc"), test::GoldenSum("abd"), 3, 3, 0, 0, 0, {}, {}};
  // "abx" is as long as "abd", so the length gives nothing away and only the sum shows the damage.
  record.newPieces = {{0, "abx"}};
  auto bytes = test::PlainPatch(test::Gzip(test::GoldenDocument("", "", {}, {record})));
  std::string damaged = (tmp / "damaged.tlm").string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // tlm opens the file.
  std::ofstream(damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  RunResult r = Tlm({"apply", (tmp / "app").string(), damaged});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("这个补丁文件看起来很有可能被破坏"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadText(tmp / "app/a.txt"), "abc");

  // A self-extracting patch that cannot be started (not executable) fails; declining stops.
  tmp.Write("broken.exe", "not a program");
  RunResult notStarted = Tlm(
      {"apply", (tmp / "app").string(), (tmp / "broken.exe").string(), "--run-self-extracting"});
  EXPECT_EQ(notStarted.status, 1) << notStarted.err;
  // The same file without --run-self-extracting: it is not started, and status 3 marks that as a
  // choice, unlike the 1 for a start that failed.
  RunResult declined = Tlm({"apply", (tmp / "app").string(), (tmp / "broken.exe").string()});
  EXPECT_EQ(declined.status, 3) << declined.err;

  // Another apply holds the folder: without a terminal the second fails at once.
  FolderLock held;
  // This process holds the lock while tlm runs as another one, so held has to stay in scope until
  // that run has ended.
  ASSERT_EQ(held.TryLock((tmp / "app").string(), FolderLock::Mode::kExclusive),
            FolderLock::State::kLocked);
  // The patch is the damaged one again, yet the message must be about the busy folder.
  RunResult busy = Tlm({"apply", (tmp / "app").string(), damaged});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("另一个 Trelmont 进程正在更新下列文件夹"), std::string::npos) << busy.err;
}

// Puts terminal control sequences into the texts of a patch and checks that info, verify and apply
// print none of them raw, on either stream.
TEST_F(TlmCliTest, ControlBytesFromAPatchNeverReachTheTerminal) {
  // Holds a sequence that sets the window title and ends with BEL, one that clears the screen, and
  // U+009B in UTF-8, the one-character form of ESC [.
  const std::string esc = "\x1b]0;owned\x07\x1b[2J\xc2\x9b";
  test::GoldenRecord record{"a" + esc + ".txt",
                            false,
                            test::GoldenSum("abc"),
                            test::GoldenSum("abd"),
                            3,
                            3,
                            0,
                            0,
                            0,
                            {},
                            {}};
  // The literal matches the promised sum this time, so the patch is not rejected as damaged before
  // its names can be printed.
  record.newPieces = {{0, "abd"}};
  auto bytes = test::PlainPatch(
      test::Gzip(test::GoldenDocument("C:\\app" + esc, "hi" + esc, {"x" + esc}, {record})));
  std::string patch = (tmp / "hostile.tlm").string();
  std::ofstream(patch, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // The folder is empty, so a.txt's counterpart is missing for verify and apply. Their exit
  // statuses are left unchecked, as only the printed text matters here.
  fs::create_directories(tmp / "app");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"info", patch},
                                             {"verify", (tmp / "app").string(), patch},
                                             {"apply", (tmp / "app").string(), patch}}) {
    RunResult r = Tlm(args);
    for (const std::string& stream : {r.out, r.err}) {
      EXPECT_EQ(stream.find('\x1b'), std::string::npos) << args[0] << ": " << stream;
      EXPECT_EQ(stream.find('\x07'), std::string::npos) << args[0];
      // Looks for the byte pair, because 0x9b alone is also part of ordinary characters: 更, used
      // in the program's own messages, is E6 9B B4.
      EXPECT_EQ(stream.find("\xc2\x9b"), std::string::npos) << args[0];
    }
  }
  // The escape byte appears as the four plain characters \x1b, which shows that the text is
  // printed in escaped form and not just dropped.
  EXPECT_NE(Tlm({"info", patch}).out.find("\\x1b]0;owned"), std::string::npos);
}

TEST_F(TlmCliTest, SplitAndSelfExtractingForms) {
  std::string content;
  std::mt19937 rng(11);
  // Random bytes hardly compress, so these 40000 are sure to need more than one part of the size
  // chosen below.
  for (int i = 0; i < 40000; ++i) content += static_cast<char>(rng());  // incompressible
  tmp.Write("new/big.bin", content);
  std::string patch = (tmp / "split.tlm").string();
  RunResult built = Tlm({"build", oldDir, newDir, "-o", patch, "--split", "10"});
  ASSERT_EQ(built.status, 0) << built.err;
  // The split size counts units of 1000 bytes, not 1024: 10 gives a first part of exactly 10000.
  EXPECT_EQ(fs::file_size(patch), 10000u);
  EXPECT_TRUE(fs::exists(tmp / "split.tl001"));
  fs::copy(oldDir, tmp / "app", fs::copy_options::recursive);
  // Only the first part is named; apply has to find split.tl001 and the rest by itself.
  RunResult applied = Tlm({"apply", (tmp / "app").string(), patch, "-q"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(test::ReadText(tmp / "app/big.bin"), content);

  std::string marker = (tmp / "ran").string();
  // A shell script stands in for the stub, so the finished fix.exe can really be run here. Its
  // exit 0 stops the shell before it reads anything that follows the script in the file.
  fs::path tlm = PrivateTlm("#!/bin/sh\necho \"$1\" > '" + marker + "'\nexit 0\n");
  std::string exe = (tmp / "fix.exe").string();
  RunResult sfx =
      RunProgram(tlm, {"build", oldDir, newDir, "-o", exe, "--self-extract", "-q"}, scratch);
  ASSERT_EQ(sfx.status, 0) << sfx.err;
  // Without the execute permission the run with --run-self-extracting below could not start the
  // file.
  EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  RunResult declined = Tlm({"apply", (tmp / "app").string(), exe});
  EXPECT_EQ(declined.status, 3);
  EXPECT_NE(declined.err.find("你想执行它吗？"), std::string::npos);
  RunResult started = Tlm({"apply", (tmp / "app").string(), exe, "--run-self-extracting"});
  EXPECT_EQ(started.status, 0) << started.err;
}

// A file that is no patch of ours is named as such; its "parts" are never asked for. The forms
// that are patches, the split one with its parts beside it, still open.
TEST_F(TlmCliTest, InfoSaysAForeignFileIsNoPatchBeforeAskingForParts) {
  std::string noise;
  std::mt19937 rng(5);
  for (int i = 0; i < 64; ++i) noise += static_cast<char>(rng());
  const std::pair<const char*, std::string> foreign[] = {
      {"passwd", "root:x:0:0:root:/root:/bin/bash\nbin:x:1:1:bin:/bin:/sbin/nologin\n"},
      {"empty", ""},
      {"noise", noise},
  };
  for (const auto& [name, bytes] : foreign) {
    tmp.Write(name, bytes);
    const std::string path = (tmp / name).string();
    RunResult info = Tlm({"info", path});
    EXPECT_EQ(info.status, 1) << name;
    EXPECT_NE(info.err.find("下列文件不是 Trelmont 补丁文件：\n" + path), std::string::npos)
        << info.err;
    EXPECT_EQ(info.err.find(".tl0"), std::string::npos) << info.err;
  }

  std::string content;
  for (int i = 0; i < 40000; ++i) content += static_cast<char>(rng());  // incompressible
  tmp.Write("new/big.bin", content);
  const std::string plain = (tmp / "plain.tlm").string(), split = (tmp / "split.tlm").string();
  const std::string exe = (tmp / "fix.exe").string();
  ASSERT_EQ(Tlm({"build", oldDir, newDir, "-o", plain, "-q"}).status, 0);
  ASSERT_EQ(Tlm({"build", oldDir, newDir, "-o", split, "--split", "10", "-q"}).status, 0);
  ASSERT_EQ(RunProgram(PrivateTlm("#!/bin/sh\n"),
                       {"build", oldDir, newDir, "-o", exe, "--self-extract", "-q",
                        "--default-folder=/opt/app"},
                       scratch)
                .status,
            0);
  for (const std::string& patch : {plain, split, exe}) {
    RunResult info = Tlm({"info", patch});
    EXPECT_EQ(info.status, 0) << patch << info.err;
    EXPECT_EQ(info.err.find("不是 Trelmont 补丁文件"), std::string::npos) << info.err;
  }
}

TEST_F(TlmCliTest, ProjectFileIsSavedAndBuildsAgainWithOverrides) {
  std::string first = (tmp / "first.tlm").string();
  std::string project = (tmp / "proj").string();  // saved as proj.tlj
  RunResult saved =
      Tlm({"build", oldDir, newDir, "-o", first, "--delete", "obsolete.dll", "--exclude",
           "added.txt", "--split", "720", "--save-project", project, "-q"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  std::string text = test::ReadText(project + ".tlj");
  EXPECT_NE(text.find("[Trelmont]\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SplitSize=720\r\n"), std::string::npos);
  EXPECT_NE(text.find("FileNameToDelete0=" + oldDir + "/obsolete.dll\r\n"), std::string::npos);
  EXPECT_NE(text.find("FileNameToExclude0=" + newDir + "/added.txt\r\n"), std::string::npos);

  std::string second = (tmp / "second.tlm").string();
  RunResult rebuilt = Tlm({"build", "--project", project + ".tlj", "-o", second});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("被排除的文件：1"), std::string::npos) << rebuilt.out;
  RunResult info = Tlm({"info", second, "--json"});
  EXPECT_NE(info.out.find("\"deleteNames\": [{\"name\": \"obsolete.dll\""), std::string::npos)
      << info.out;
  EXPECT_EQ(info.out.find("added.txt"), std::string::npos);

  RunResult missing = Tlm({"build", "--project", (tmp / "nope.tlj").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nope.tlj"), std::string::npos);
}

TEST_F(TlmCliTest, LogIsWrittenBesideTheProgramOnlyWhenAsked) {
  // The log goes into the program's own folder, so a private copy keeps it out of the build folder
  // and starts without an older log.
  fs::path tlm = PrivateTlm("");
  fs::path log = tlm.parent_path() / "TrelmontLogFile.txt";
  ASSERT_EQ(
      RunProgram(tlm, {"build", oldDir, newDir, "-o", (tmp / "a.tlm").string(), "-q"}, scratch)
          .status,
      0);
  // The run without --log has to come first, since the log written by the second run would make
  // this check fail.
  EXPECT_FALSE(fs::exists(log));
  ASSERT_EQ(
      RunProgram(tlm, {"build", oldDir, newDir, "-o", (tmp / "b.tlm").string(), "--log", "-q"},
                 scratch)
          .status,
      0);
  std::string text = test::ReadText(log);
  // A result of 0 means that the text begins with the program's name; a match further on would not
  // count.
  EXPECT_EQ(text.rfind("Trelmont ", 0), 0u);
  // Two line ends in a row are an empty line, with the CR LF that the log uses.
  EXPECT_NE(text.find("\r\n\r\n"), std::string::npos);
  EXPECT_GT(text.size(), 200u);
}

// An existing file is replaced only with -f, and a file that is not a patch of ours is named
// when it is; every refusal says why.
TEST_F(TlmCliTest, OutputIsReplacedOnlyWithForceAndEveryRefusalSaysWhy) {
  const std::string patch = (tmp / "out.tlm").string();
  ASSERT_EQ(Tlm({"build", oldDir, newDir, "-o", patch, "-q"}).status, 0);
  tmp.Write("notes.txt", "keep me");
  fs::create_directories(tmp / "folder.tlm");
  struct Case {
    std::string output;
    bool force;
    int status;
    std::string err;
  } cases[] = {
      {patch, false, 1, "补丁文件已经存在：" + patch + "\n要替换它，请加上选项 -f（--force）。"},
      {(tmp / "notes.txt").string(), false, 1, "要替换它，请加上选项 -f（--force）。"},
      {(tmp / "folder.tlm").string(), true, 1, "这个名字是一个已经存在的文件夹。"},
      {(tmp / "nowhere/x.tlm").string(), true, 1, "文件夹不存在：" + (tmp / "nowhere").string()},
      {patch, true, 0, ""},
      {(tmp / "notes.txt").string(), true, 0,
       "要替换的文件不是 Trelmont 补丁文件：" + (tmp / "notes.txt").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + (c.force ? " -f" : ""));
    std::vector<std::string> args = {"build", oldDir, newDir, "-o", c.output, "-q"};
    if (c.force) args.push_back("--force");
    RunResult r = Tlm(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(test::ReadText(tmp / "notes.txt").substr(8, 2), "\x1f\x8b");  // now a patch
  EXPECT_EQ(test::ReadText(patch).substr(8, 2), "\x1f\x8b");
}

// "-" is standard output for build and standard input for info, verify and apply.
TEST_F(TlmCliTest, DashIsStandardInputAndOutput) {
  const std::string tlm = (BinDir() / "tlm").string();
  fs::copy(oldDir, tmp / "app", fs::copy_options::recursive);
  const std::string app = (tmp / "app").string();
  auto sh = [&](const std::string& line) { return RunProgram("bash", {"-c", line}, scratch); };
  const std::string build = "'" + tlm + "' build '" + oldDir + "' '" + newDir + "' -o - ";
  RunResult info = sh(build + "| '" + tlm + "' info -");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("文件记录：2"), std::string::npos) << info.out;
  EXPECT_NE(info.err.find("补丁文件已经写到标准输出。"), std::string::npos) << info.err;
  RunResult applied = sh(build + "-q | '" + tlm + "' apply '" + app + "' - -q");
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(test::ReadText(tmp / "app/added.txt"), "fresh");
  RunResult verified = sh(build + "-q | '" + tlm + "' verify '" + app + "' -");
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("此文件夹已是最新"), std::string::npos) << verified.out;

  RunResult empty = sh("'" + tlm + "' info - </dev/null");
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("标准输入上没有补丁文件"), std::string::npos) << empty.err;
  // only a plain patch is one stream
  RunResult sfx = Tlm({"build", oldDir, newDir, "-o", "-", "--self-extract"});
  EXPECT_EQ(sfx.status, 2);
  EXPECT_NE(sfx.err.find("不能与 --self-extract 一起使用"), std::string::npos) << sfx.err;
}

TEST_F(TlmCliTest, VerboseNamesEveryFileAndQuietSilencesEveryCommand) {
  fs::create_symlink("keep.txt", tmp / "new/link.txt");
  const std::string patch = (tmp / "v.tlm").string();
  RunResult built = Tlm({"build", oldDir, newDir, "-o", patch, "-v", "--exclude", "added.txt"});
  ASSERT_EQ(built.status, 0) << built.err;
  for (const char* line :
       {"已修改：sub/app.cfg\n", "未改变：keep.txt\n", "被排除：added.txt\n",
        "隐藏项目，略过：.hidden\n", "不是普通文件（链接、设备等），略过：link.txt\n"}) {
    EXPECT_NE(built.out.find(line), std::string::npos) << line << built.out;
  }
  fs::copy(oldDir, tmp / "app", fs::copy_options::recursive);
  RunResult applied = Tlm({"apply", (tmp / "app").string(), patch, "-v"});
  EXPECT_NE(applied.out.find("已更新：sub/app.cfg\n"), std::string::npos) << applied.out;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"info", patch, "-q"}, {"verify", (tmp / "app").string(), patch, "-q"}}) {
    RunResult r = Tlm(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out + r.err, "") << args[0];
  }
}

TEST_F(TlmCliTest, MessagesSayWhatIsWrongOnce) {
  const std::string patch = (tmp / "m.tlm").string();
  ASSERT_EQ(Tlm({"build", oldDir, newDir, "-o", patch, "-q"}).status, 0);
  RunResult missing = Tlm({"apply", (tmp / "no-such-folder").string(), patch});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "要更新的文件夹不存在：" + (tmp / "no-such-folder").string() + "\n");
  RunResult info = Tlm({"info", patch});
  EXPECT_NE(info.out.find("日期标记（构造日期的年、月、日之和）："), std::string::npos) << info.out;
  // a self-extracting patch would propose this machine's old folder to every user
  fs::path tlm = PrivateTlm("#!/bin/sh\n");
  RunResult sfx = RunProgram(
      tlm, {"build", oldDir, newDir, "-o", (tmp / "fix.exe").string(), "--self-extract"}, scratch);
  EXPECT_EQ(sfx.status, 0) << sfx.err;
  EXPECT_NE(sfx.err.find("请用 --default-folder=文件夹"), std::string::npos) << sfx.err;
  RunResult named = RunProgram(tlm,
                               {"build", oldDir, newDir, "-o", (tmp / "fix2.exe").string(),
                                "--self-extract", "--default-folder=/opt/app"},
                               scratch);
  EXPECT_EQ(named.err.find("--default-folder"), std::string::npos) << named.err;
}

// One object on stdout, on success and on failure, with the schema's version, the counts and
// each problem with its kind, name, what was expected and what was found.
TEST_F(TlmCliTest, JsonObjectsForEveryCommand) {
  const std::string patch = (tmp / "j.tlm").string();
  RunResult built = Tlm({"build", oldDir, newDir, "-o", patch, "--json"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out.rfind("{\"schemaVersion\": 1, \"command\": \"build\", \"ok\": true, "
                            "\"exitStatus\": 0, \"patch\": \"" +
                                patch + "\"",
                            0),
            0u)
      << built.out;
  EXPECT_NE(built.out.find("\"counts\": {\"records\": 2, \"new\": 1, \"changed\": 1, "
                           "\"timeOnly\": 0, \"unchanged\": 1, \"excluded\": 0, \"leftOut\": 1}"),
            std::string::npos)
      << built.out;
  EXPECT_NE(built.out.find("{\"name\": \"sub/app.cfg\", \"outcome\": \"changed\"}"),
            std::string::npos);
  EXPECT_EQ(std::count(built.out.begin(), built.out.end(), '\n'), 1);

  fs::copy(oldDir, tmp / "app", fs::copy_options::recursive);
  tmp.Write("app/sub/app.cfg", "edited");
  fs::remove(tmp / "app/keep.txt");
  RunResult problems = Tlm({"verify", (tmp / "app").string(), patch, "--json"});
  EXPECT_EQ(problems.status, 1);
  EXPECT_NE(problems.out.find("\"ok\": false, \"exitStatus\": 1"), std::string::npos);
  EXPECT_NE(problems.out.find("\"result\": \"problems\""), std::string::npos);
  EXPECT_NE(
      problems.out.find("{\"kind\": \"modified\", \"name\": \"sub/app.cfg\", "
                        "\"storedName\": \"sub\\\\app.cfg\", \"path\": \"" +
                        (tmp / "app/sub/app.cfg").string() +
                        "\", \"expected\": {\"type\": \"file\", \"size\": 6011, \"sum\": "
                        "585904}, \"found\": {\"type\": \"file\", \"size\": 6, \"sum\": 623}"),
      std::string::npos)
      << problems.out;

  RunResult failed = Tlm({"info", (tmp / "nothing.tlm").string(), "--json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.rfind("{\"schemaVersion\": 1, \"command\": \"info\", \"ok\": false, "
                             "\"exitStatus\": 1, \"error\": \"打开补丁文件出现错误！\"",
                             0),
            0u)
      << failed.out;
  RunResult refused = Tlm({"build", oldDir, newDir, "-o", patch, "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("\"error\": \"补丁文件已经存在："), std::string::npos) << refused.out;
}

// The same folders give the same bytes, also after the files were read (their access times
// moved) and with times past SOURCE_DATE_EPOCH, which are clamped to it.
TEST_F(TlmCliTest, ReproducibleBuildsAreByteIdentical) {
  auto touchAccess = [&](const fs::path& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  auto build = [&](const std::string& name, std::vector<std::string> extra) {
    std::string patch = (tmp / name).string();
    std::vector<std::string> args = {"build", oldDir, newDir, "-o", patch, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = Tlm(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return test::ReadText(patch);
  };
  const std::string first = build("r1.tlm", {"--reproducible"});
  const std::string plainFirst = build("p1.tlm", {});
  // a publisher reads every file again
  for (const char* name : {"new/keep.txt", "new/added.txt", "new/sub/app.cfg", "old/keep.txt"})
    touchAccess(tmp / name, time(nullptr) - 3600);
  EXPECT_EQ(build("r2.tlm", {"--reproducible"}), first);
  EXPECT_NE(build("p2.tlm", {}), plainFirst);  // without it the new access times show

  // SOURCE_DATE_EPOCH: the same bytes in any time zone, and no time later than it
  const std::string tlm = (BinDir() / "tlm").string();
  auto withEpoch = [&](const std::string& name, const std::string& zone) {
    std::string patch = (tmp / name).string();
    RunResult r = RunProgram("env",
                             {"SOURCE_DATE_EPOCH=1000000000", "TZ=" + zone, tlm, "build", oldDir,
                              newDir, "-o", patch, "-q"},
                             scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    return test::ReadText(patch);
  };
  const std::string epoch = withEpoch("e1.tlm", "UTC");
  EXPECT_EQ(withEpoch("e2.tlm", "Asia/Shanghai"), epoch);
  fs::copy(oldDir, tmp / "app", fs::copy_options::recursive);
  ASSERT_EQ(Tlm({"apply", (tmp / "app").string(), (tmp / "e1.tlm").string(), "-q"}).status, 0);
  struct stat st {};
  ASSERT_EQ(stat((tmp / "app/added.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);  // 2001-09-09, earlier than the file
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  RunResult bad = RunProgram(
      "env",
      {"SOURCE_DATE_EPOCH=soon", tlm, "build", oldDir, newDir, "-o", (tmp / "bad.tlm").string()},
      scratch);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos);
}

// The progress line goes to stderr on a terminal only, unless forced or silenced; the last one
// is cleared at the end.
TEST_F(TlmCliTest, ProgressCanBeForcedOrSilenced) {
  RunResult forced = Tlm({"build", oldDir, newDir, "-o", (tmp / "a.tlm").string(), "--progress"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("\r\033[K["), std::string::npos) << forced.err;
  EXPECT_TRUE(forced.err.ends_with("\r\033[K")) << forced.err;  // nothing stale is left
  RunResult quiet =
      Tlm({"build", oldDir, newDir, "-o", (tmp / "b.tlm").string(), "--progress", "--no-progress"});
  EXPECT_EQ(quiet.err, "");
}

// A run ended by a signal exits with 128 + the signal's number, as a shell reports it.
TEST_F(TlmCliTest, ASignalEndsTheRunWith128PlusItsNumber) {
  const std::string tlm = (BinDir() / "tlm").string();
  for (int signal : {SIGINT, SIGTERM}) {
    // tlm waits for a patch on standard input that comes only after a while
    pid_t pid =
        test::StartProgram("bash", {"-c", "exec '" + tlm + "' info - < <(sleep 5)"}, scratch);
    ASSERT_GT(pid, 0);
    usleep(300000);
    ::kill(pid, signal);
    RunResult r = test::WaitProgram(pid, scratch);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
  }
}

// A Ctrl-C while one large file is worked on ends the build within a moment, not once the file
// and the compression of the document that holds it are done: exit 130, no patch, nothing left
// beside it; with the fine builder too, whose search runs on a thread of its own. The full build
// of the same pair, timed here, is only the yardstick for "a moment".
TEST_F(TlmCliTest, ACtrlCInsideALargeFileEndsTheBuildPromptly) {
  for (const char* side : {"old", "new"}) {
    std::mt19937_64 rng(side[0]);
    std::string bytes(48 << 20, '\0');  // incompressible and unmatched: every byte is worked on
    for (size_t at = 0; at < bytes.size(); at += 8) {
      const uint64_t word = rng();
      std::memcpy(bytes.data() + at, &word, 8);
    }
    tmp.Write(std::string(side) + "/large.bin", bytes);
  }
  fs::create_directories(tmp / "out");
  const std::string patch = (tmp / "out/large.tlm").string();
  auto seconds = [](timespec from) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - from.tv_sec) + double(now.tv_nsec - from.tv_nsec) / 1e9;
  };
  // When the signal comes, and by when the build must have ended, as shares of the full build: the
  // classic build is compressing the file's document half way; the fine build is searching its
  // pieces from about a fifth to about two fifths of the way, and a build that waited for them
  // would end only after that.
  struct Case {
    const char* builder;
    double signalAt, endedBy;
  };
  for (const Case& c : {Case{"classic", 0.5, 0.85}, Case{"fine", 0.2, 0.35}}) {
    const char* builder = c.builder;
    SCOPED_TRACE(builder);
    // One worker: the build is as long as the machine allows, and the signal lands inside it.
    const std::vector<std::string> args = {"build", oldDir, newDir, "-o",        patch,
                                           "-q",    "-j",   "1",    "--builder", builder};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    ASSERT_EQ(Tlm(args).status, 0);
    const double full = seconds(start);
    fs::remove(patch);

    // A busy machine can hold a process back for a moment at any point, so one of three tries
    // has to show it; a build that ignores the signal misses in all three.
    RunResult r;
    double cancelled = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      clock_gettime(CLOCK_MONOTONIC, &start);
      pid_t pid = test::StartProgram((BinDir() / "tlm").string(), args, scratch);
      ASSERT_GT(pid, 0);
      usleep(static_cast<useconds_t>(full * 1e6 * c.signalAt));
      ::kill(pid, SIGINT);
      r = test::WaitProgram(pid, scratch);
      cancelled = seconds(start);
      if (r.status == 130 && cancelled < full * c.endedBy) break;
      fs::remove(patch);
    }
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_LT(cancelled, full * c.endedBy) << "full build " << full << " s";
    EXPECT_TRUE(fs::is_empty(tmp / "out"));
  }
}

}  // namespace
}  // namespace tlm
