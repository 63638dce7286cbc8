/*
 * Runs LogFile against real files in a temporary folder and compares the bytes on disk with GBK
 * text written out by hand. Create writes the header, SetEnabled switches logging, and AppendLog
 * adds one message and its line end. A ScriptedPrompt collects the messages meant for the user, so
 * a test can tell a silent success from a reported failure.
 */
#include "platform/log_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/byte_builder.h"
#include "support/scripted_prompt.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

using test::ByteBuilder;
using test::ReadText;
using test::ScriptedPrompt;
using test::TempFolder;

// Saturday 4 January 2003, 10:15:30 local time.
std::time_t SampleTime() {
  std::tm local{};
  local.tm_year = 2003 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 4;
  local.tm_hour = 10;
  local.tm_min = 15;
  local.tm_sec = 30;
  // -1 lets mktime decide whether daylight saving applies. A fixed value could move the hour away
  // from 10 in some time zones.
  local.tm_isdst = -1;
  // tm_wday is not set here, so the "Saturday" in the header has to be worked out from the
  // returned time.
  return std::mktime(&local);
}

// The header as GBK bytes, laid out from the log's format.
std::string SampleHeaderBytes() {
  // The literals are split after \xAC because a hex escape takes in all hex digits that follow.
  // Joined, \xAC2003 would be read as one escape that does not fit a char.
  return ByteBuilder()
      .Bytes("Trelmont ")
      .Bytes("\xC8\xD5\xD6\xBE\xCE\xC4\xBC\xFE\xB5\xC4\xB4\xB4\xBD\xA8\xCA\xB1\xBC\xE4\xCE\xAA")
      .Bytes(
          "...Saturday\xA3\xAC"
          "2003\xC4\xEA January 04\xC8\xD5 10:15:30\r\n\r\n")
      .str();
}

TEST(LogFile, HeaderUsesEnglishNamesAndTheFixedPattern) {
  EXPECT_EQ(LogFile::HeaderLine(SampleTime()),
            "Trelmont 日志文件的创建时间为...Saturday，2003年 January 04日 10:15:30");
}

TEST(LogFile, CreateReplacesTheLogAndLoggingOffWritesNothing) {
  TempFolder dir;
  auto path = dir.Write(std::string(kLogFileName), "previous run");
  ScriptedPrompt prompt;
  LogFile log(path, &prompt);
  ASSERT_TRUE(log.Create(SampleTime()));
  // Logging is off until SetEnabled(true), yet Create has already written the header.
  log.AppendLog("ignored while off");
  EXPECT_EQ(ReadText(path), SampleHeaderBytes());

  log.SetEnabled(true);
  log.AppendLog("已经添加新文件数据到不同数组：/srv/补丁");
  // The bare LF inside the message also becomes CR LF on disk, and one more CR LF ends the
  // message.
  log.AppendLog("two\nlines");
  EXPECT_EQ(ReadText(path),
            SampleHeaderBytes() +
                ByteBuilder()
                    .Bytes("\xD2\xD1\xBE\xAD\xCC\xED\xBC\xD3\xD0\xC2\xCE\xC4\xBC\xFE\xCA\xFD"
                           "\xBE\xDD\xB5\xBD\xB2\xBB\xCD\xAC\xCA\xFD\xD7\xE9\xA3\xBA/srv/"
                           "\xB2\xB9\xB6\xA1\r\n")
                    .Bytes("two\r\nlines\r\n")
                    .str());
  EXPECT_TRUE(prompt.shown().empty());
}

TEST(LogFile, ADeletedLogIsCreatedAgainWithoutHeader) {
  TempFolder dir;
  auto path = dir / std::string(kLogFileName);
  ScriptedPrompt prompt;
  LogFile log(path, &prompt);
  ASSERT_TRUE(log.Create(SampleTime()));
  std::filesystem::remove(path);
  log.SetEnabled(true);
  log.AppendLog("line");
  EXPECT_EQ(ReadText(path), "line\r\n");
}

TEST(LogFile, FailuresAreShownAndTheRunGoesOn) {
  TempFolder dir;
  ScriptedPrompt prompt;
  LogFile log(dir / "missing-folder" / std::string(kLogFileName), &prompt);
  EXPECT_FALSE(log.Create(SampleTime()));
  log.SetEnabled(true);
  log.AppendLog("line");
  // One message comes from Create and one from AppendLog, in that order. The blank at the end of
  // the second is part of the expected text.
  EXPECT_EQ(prompt.texts(),
            (std::vector<std::string>{"无法创建日志文件！！！", "无法打开日志文件 "}));
}

TEST(LogFile, CharactersWithoutGbkFormAreEscapedAndTheRestKept) {
  TempFolder dir;
  auto path = dir / std::string(kLogFileName);
  // Neither a prompt nor a call to Create is needed as long as nothing fails: AppendLog makes the
  // file itself.
  LogFile log(path, nullptr);
  log.SetEnabled(true);
  log.AppendLog("补丁 😀");
  EXPECT_EQ(ReadText(path), "\xB2\xB9\xB6\xA1 <U+1F600>\r\n");
}

TEST(LogFile, PathIsTheProgramFolderOrTheUsersStateFolder) {
  TempFolder dir;
  auto program = dir / "bin";
  std::filesystem::create_directories(program);
  EXPECT_EQ(LogFilePathFor(program, "/unused", "/unused"), program / "TrelmontLogFile.txt");

  auto absent = dir / "no-such-folder";
  auto state = dir / "state";
  // The state folder does not exist yet either; the call creates it together with its "trelmont"
  // subfolder.
  EXPECT_EQ(LogFilePathFor(absent, state.c_str(), "/unused"),
            state / "trelmont" / "TrelmontLogFile.txt");
  EXPECT_TRUE(std::filesystem::is_directory(state / "trelmont"));
  auto home = dir / "home";
  EXPECT_EQ(LogFilePathFor(absent, nullptr, home.c_str()),
            home / ".local" / "state" / "trelmont" / "TrelmontLogFile.txt");
}

}  // namespace
}  // namespace tlm
