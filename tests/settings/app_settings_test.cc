/*
 * Tests how settings move between an AppSettings value and a SettingsStore, and from there into
 * the build and apply settings. RecordingStore serves where the order of calls or a value of the
 * wrong kind matters, and FileSettingsStore in a temporary folder where the file itself is under
 * test. The round trips save through one store and load through a second one on the same path, so
 * the values must survive on disk. The last two tests cover the choice of the file's path and the
 * conversions in both directions.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "settings/file_settings_store.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

using test::TempFolder;

// Records the order of reads and writes; answers reads from a map.
class RecordingStore : public SettingsStore {
 public:
  std::optional<std::string> ReadText(std::string_view name) override {
    // The name is noted before the lookup, so a read that finds nothing still counts in the order.
    reads.emplace_back(name);
    auto it = texts.find(std::string(name));
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<uint32_t> ReadNumber(std::string_view name) override {
    reads.emplace_back(name);
    auto it = numbers.find(std::string(name));
    return it == numbers.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }
  void WriteText(std::string_view name, std::string_view value) override {
    writes.emplace_back(name);
    texts[std::string(name)] = value;
  }
  void WriteNumber(std::string_view name, uint32_t value) override {
    writes.emplace_back(name);
    numbers[std::string(name)] = value;
  }
  // Two maps keep the kinds apart: a name stored as a number is missing when it is asked for as
  // text, and the other way round.
  std::map<std::string, std::string> texts;
  std::map<std::string, uint32_t> numbers;
  // Texts and numbers share one list for each direction, so the order between the two kinds shows
  // as well.
  std::vector<std::string> reads, writes;
};

TEST(AppSettings, FirstStartTakesTheDefaults) {
  TempFolder dir;
  // Neither the folder nor the file has been created, so loading has to do without both.
  FileSettingsStore store(dir / "Quenmarsh" / "trelmont.settings");
  AppSettings s = LoadSettings(store);
  EXPECT_EQ(s.m_nLogFile, 0u);
  EXPECT_EQ(s.m_strBackupExt, "bak");
  EXPECT_EQ(s.m_nBackup, 0u);
  EXPECT_EQ(s.m_nSelfExtract, 0u);
  EXPECT_EQ(s.m_nDefaultEqualsNew, 1u);
  EXPECT_EQ(s.m_nSplitSize, 0);
  EXPECT_EQ(s.m_strBuilder, "classic");
  EXPECT_FALSE(s.BuildSettings().m_bFineBuilder);
  for (const std::string* text :
       {&s.m_strNewFolder, &s.m_strOldFolder, &s.m_strApplyFolder, &s.m_strPatchFile,
        &s.m_strApplyPatchFile, &s.m_strDialogText, &s.m_strDefaultFolder}) {
    EXPECT_EQ(*text, "");
  }
}

TEST(AppSettings, LoadsInTableOrderAndSavesInSaveOrder) {
  RecordingStore store;
  store.numbers["SplitSize"] = 0x10005;  // wider than the setting: cut to 16 bits
  // LoadSettings asks for this name as text, finds nothing in `texts`, and keeps "bak".
  store.numbers["BackupExt"] = 7;        // wrong kind: default
  AppSettings s = LoadSettings(store);
  // 0x10005 is 65541; less 65536, the low 16 bits hold 5.
  EXPECT_EQ(s.m_nSplitSize, 5);
  EXPECT_EQ(s.m_strBackupExt, "bak");
  EXPECT_EQ(store.reads,
            (std::vector<std::string>{"LogFile", "BackupExt", "NewFolder", "OldFolder",
                                      "ApplyFolder", "PatchFile", "ApplyPatchFile", "DialogText",
                                      "DefaultFolder", "Backup", "Self-Extract", "DefaultEqualsNew",
                                      "SplitSize", "Builder", "Compression", "Workers", "Format"}));
  ASSERT_TRUE(SaveSettings(s, store).ok());
  // Saving has an order of its own: DefaultFolder and DialogText follow SplitSize here and are
  // swapped, while loading reads them before Backup.
  EXPECT_EQ(store.writes,
            (std::vector<std::string>{
                "LogFile", "BackupExt", "NewFolder", "OldFolder", "ApplyFolder", "PatchFile",
                "ApplyPatchFile", "Backup", "Self-Extract", "DefaultEqualsNew", "SplitSize",
                "DefaultFolder", "DialogText", "Builder", "Compression", "Workers", "Format"}));
  // The save writes the default as text, although the store held only a number under that name.
  EXPECT_EQ(store.texts.count("BackupExt"), 1u);
}

TEST(AppSettings, ValuesWrittenByOneRunAreTheNextRunsStartValues) {
  TempFolder dir;
  auto file = dir / "cfg" / "Quenmarsh" / "tlm.settings";
  AppSettings first;
  first.m_nLogFile = 1;
  first.m_strBackupExt = "old";
  first.m_strNewFolder = "/srv/新版";
  first.m_strOldFolder = "/srv/旧版";
  first.m_strApplyFolder = "/opt/app";
  // The "=" inside the value must not be taken for the one that ends the name.
  first.m_strPatchFile = "/out/a=b.tlm";
  first.m_strApplyPatchFile = "/in/fix.tlm";
  // Mixes CR LF, a lone LF and a backslash followed by the letter n: after loading, the real line
  // breaks and the literal "\n" must still be told apart.
  first.m_strDialogText = "第一行\r\n第二行\nback\\slash\\n literal";
  first.m_strDefaultFolder = "C:\\App";
  first.m_nBackup = 1;
  first.m_nSelfExtract = 1;
  first.m_nDefaultEqualsNew = 0;
  first.m_nSplitSize = 1457;
  first.m_strBuilder = "fine";
  first.m_strCompression = "best";
  first.m_nWorkers = 3;
  {
    // The block ends this store before the next one opens the file, so the values below come from
    // disk and not from memory.
    FileSettingsStore store(file);
    ASSERT_TRUE(SaveSettings(first, store).ok());
  }
  FileSettingsStore store(file);
  AppSettings next = LoadSettings(store);
  EXPECT_EQ(next.m_nLogFile, 1u);
  EXPECT_EQ(next.m_strBackupExt, "old");
  EXPECT_EQ(next.m_strNewFolder, first.m_strNewFolder);
  EXPECT_EQ(next.m_strOldFolder, first.m_strOldFolder);
  EXPECT_EQ(next.m_strApplyFolder, first.m_strApplyFolder);
  EXPECT_EQ(next.m_strPatchFile, first.m_strPatchFile);
  EXPECT_EQ(next.m_strApplyPatchFile, first.m_strApplyPatchFile);
  EXPECT_EQ(next.m_strDialogText, first.m_strDialogText);  // line breaks kept, unlike a project
  EXPECT_EQ(next.m_strDefaultFolder, first.m_strDefaultFolder);
  EXPECT_EQ(next.m_nBackup, 1u);
  EXPECT_EQ(next.m_nSelfExtract, 1u);
  EXPECT_EQ(next.m_nDefaultEqualsNew, 0u);
  EXPECT_EQ(next.m_nSplitSize, 1457);
  EXPECT_EQ(next.m_strBuilder, "fine");
  EXPECT_TRUE(next.BuildSettings().m_bFineBuilder);
  EXPECT_TRUE(next.BuildSettings().m_bBestCompression);
  EXPECT_EQ(next.m_nWorkers, 3u);
  // Storing a default project must overwrite "fine" and "best" with the default names; skipping
  // defaults would leave the earlier choice in force.
  next.StoreBuildSettings(PatchProject{});
  EXPECT_EQ(next.m_strBuilder, "classic");
  EXPECT_EQ(next.m_strCompression, "default");
}

TEST(AppSettings, FileStoreKeepsUnknownValuesAndReportsAnUnwritableFile) {
  TempFolder dir;
  auto file =
      dir.Write("s.settings", "[Settings]\nFuture=text:kept\ngarbage line\nLogFile=number:x\n");
  FileSettingsStore store(file);
  EXPECT_EQ(store.ReadNumber("LogFile"), std::nullopt);
  store.WriteNumber("LogFile", 1);
  ASSERT_TRUE(store.Commit().ok());
  FileSettingsStore again(file);
  // Rewriting the file for LogFile carried the unknown name along.
  EXPECT_EQ(again.ReadText("Future"), "kept");
  EXPECT_EQ(again.ReadNumber("LogFile"), 1u);

  // A plain file stands where the folder should be, so the folder cannot be made whatever rights
  // the test runs with. WriteText returns nothing; the failure comes out of Commit.
  FileSettingsStore blocked(dir.Write("plain-file", "x") / "s.settings");
  blocked.WriteText("BackupExt", "bak");
  Status st = blocked.Commit();
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("plain-file"), std::string::npos);
}

TEST(AppSettings, StorePathFollowsXdgConfigHome) {
  using P = std::filesystem::path;
  EXPECT_EQ(FileSettingsStore::PathFor("tlm", "/x/cfg", "/home/u"),
            P("/x/cfg/Quenmarsh/tlm.settings"));
  EXPECT_EQ(FileSettingsStore::PathFor("tlm", nullptr, "/home/u"),
            P("/home/u/.config/Quenmarsh/tlm.settings"));
  // A relative configuration folder counts as unset, and the home folder is used instead.
  EXPECT_EQ(FileSettingsStore::PathFor("tlm", "relative", "/home/u"),
            P("/home/u/.config/Quenmarsh/tlm.settings"));
  // With neither folder known, the result is an empty path.
  EXPECT_EQ(FileSettingsStore::PathFor("tlm", nullptr, nullptr), P());
}

TEST(AppSettings, BuildAndApplySettingsMapToTheirValues) {
  AppSettings s;
  s.m_nSelfExtract = 1;
  s.m_nDefaultEqualsNew = 0;
  s.m_nSplitSize = 720;
  s.m_strApplyPatchFile = "/in/p.tlm";
  s.m_nBackup = 1;
  PatchProject p = s.BuildSettings();
  EXPECT_TRUE(p.m_bSelfExtract);
  EXPECT_FALSE(p.m_bDefaultEqualsNew);
  EXPECT_EQ(p.m_nSplitSize, 720);
  ApplySettings a = s.ApplySettingsValues();
  EXPECT_EQ(a.m_strPatchFile, "/in/p.tlm");
  EXPECT_TRUE(a.m_bBackup);
  // The extension was never set above, so the default reaches the apply settings.
  EXPECT_EQ(a.m_strBackupExt, "bak");

  p.m_bSelfExtract = false;
  p.m_strOldFolder = "/o";
  // The way back: false must turn into 0 over the 1 set earlier, not leave it standing.
  s.StoreBuildSettings(p);
  EXPECT_EQ(s.m_nSelfExtract, 0u);
  EXPECT_EQ(s.m_strOldFolder, "/o");
  a.m_bBackup = false;
  a.m_strBackupExt = "sav";
  s.StoreApplySettings(a);
  EXPECT_EQ(s.m_nBackup, 0u);
  EXPECT_EQ(s.m_strBackupExt, "sav");
}

}  // namespace
}  // namespace tlm
