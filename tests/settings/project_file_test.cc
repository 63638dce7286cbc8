/*
 * Tests saving and loading of project files: GBK text in sections, with the two name lists stored
 * as a count in the main section and numbered keys in sections of their own. Many tests write a
 * file by hand, with ByteBuilder or plain strings, so that the reader is checked against fixed
 * bytes and not only against what SaveProject produces. Loading is lenient: it falls back to
 * defaults, drops or cuts what does not fit and mostly says so in warnings. Saving is stricter and
 * refuses several inputs that would not read back. Files in another encoding or of excessive size
 * are refused as a whole.
 */
#include "settings/project_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/profile_file.h"
#include "support/byte_builder.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

using test::ByteBuilder;
using test::ReadText;
using test::TempFolder;
using Names = std::vector<std::string>;

// Both flags are false here because a missing key loads as true; a round trip that lost them would
// show. The dialog text has inner quotes and a trailing space, which survive only if the value is
// quoted on saving and unquoted on loading.
PatchProject SampleProject() {
  PatchProject p;
  p.m_strOldFolder = "/srv/旧版";
  p.m_strNewFolder = "/srv/新版";
  p.m_strDefaultFolder = "C:\\Program Files\\补丁";
  p.m_bDefaultEqualsNew = false;
  p.m_strPatchFile = "/out/fix.tlm";
  p.m_bSelfExtract = false;
  p.m_nSplitSize = 1440;
  p.m_strDialogText = "欢迎 \"使用\" ";
  return p;
}

// Looks for a part of a warning, so the tests tie down the key or value it names and leave the
// wording free.
bool HasWarningContaining(const std::vector<std::string>& warnings, const std::string& part) {
  for (const auto& w : warnings) {
    if (w.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ProjectFile, SaveThenLoadGivesBackEverySettingAndBothLists) {
  TempFolder dir;
  auto path = dir / "p.tlj";
  PatchProject saved = SampleProject();
  // The last name begins and ends with a space; an unquoted value would lose both on loading.
  Names deletes = {"bin\\old.dll", "说明.txt", " padded name "};
  Names excludes = {"cache\\*.tmp"};
  // The leftover entry must be gone after the save: the list is replaced, not added to.
  std::vector<std::string> warnings{"stale"};
  ASSERT_TRUE(SaveProject(path, saved, deletes, excludes, &warnings).ok());
  EXPECT_TRUE(warnings.empty());

  LoadedProject loaded = LoadProject(path);
  EXPECT_TRUE(loaded.fileRead);
  EXPECT_TRUE(loaded.warnings.empty());
  const PatchProject& p = loaded.project;
  EXPECT_EQ(p.m_strOldFolder, saved.m_strOldFolder);
  EXPECT_EQ(p.m_strNewFolder, saved.m_strNewFolder);
  EXPECT_EQ(p.m_strDefaultFolder, saved.m_strDefaultFolder);
  EXPECT_EQ(p.m_bDefaultEqualsNew, false);
  EXPECT_EQ(p.m_strPatchFile, saved.m_strPatchFile);
  EXPECT_EQ(p.m_bSelfExtract, false);
  EXPECT_EQ(p.m_nSplitSize, 1440);
  EXPECT_EQ(p.m_strDialogText, saved.m_strDialogText);
  EXPECT_EQ(loaded.deleteList, deletes);
  EXPECT_EQ(loaded.excludeList, excludes);
}

TEST(ProjectFile, SaveWritesKeysInOrderWithCrLfAndGbk) {
  TempFolder dir;
  auto path = dir / "p.tlj";
  PatchProject p;
  p.m_strOldFolder = "旧版";
  p.m_bSelfExtract = true;
  p.m_nSplitSize = 0;
  // A null warnings pointer is allowed.
  ASSERT_TRUE(SaveProject(path, p, {"a.txt"}, {}, nullptr).ok());
  // The bytes BE C9 B0 E6 are 旧版 in GBK. Both counts are written even when zero, but a names
  // section appears only for a list that has names, so there is none for the excludes.
  std::string expected = ByteBuilder()
                             .Bytes("[Trelmont]\r\n")
                             .Bytes("DefaultEqualsNew=true\r\n")
                             .Bytes("PatchFile=\r\n")
                             .Bytes("SelfExtract=true\r\n")
                             .Bytes("DialogText=\r\n")
                             .Bytes("OldFolder=\xBE\xC9\xB0\xE6\r\n")
                             .Bytes("NewFolder=\r\n")
                             .Bytes("DefaultFolder=\r\n")
                             .Bytes("NumberOfNamesToExclude=0\r\n")
                             .Bytes("NumberOfNamesToDelete=1\r\n")
                             .Bytes("SplitSize=0\r\n")
                             .Bytes("[TrelmontFilesToDelete]\r\n")
                             .Bytes("FileNameToDelete0=a.txt\r\n")
                             .str();
  EXPECT_EQ(ReadText(path), expected);
}

// The builder and the compression are written only when they are not the defaults, and read back.
TEST(ProjectFile, BuilderAndCompressionKeysRoundTrip) {
  TempFolder dir;
  for (bool set : {false, true}) {
    PatchProject p;
    p.m_bFineBuilder = set;
    p.m_bBestCompression = set;
    auto path = dir / (set ? "set.tlj" : "plain.tlj");
    ASSERT_TRUE(SaveProject(path, p, {}, {}, nullptr).ok());
    const std::string text = ReadText(path);
    EXPECT_EQ(text.find("Builder=fine\r\nCompression=best\r\n") != std::string::npos, set);
    // When set, the first "Compression" in the file is the key itself; otherwise the word must not
    // occur at all, not even with a default value.
    EXPECT_EQ(text.find("Compression"), set ? text.find("Compression=best") : std::string::npos);
    LoadedProject loaded = LoadProject(path);
    EXPECT_EQ(loaded.project.m_bFineBuilder, set);
    EXPECT_EQ(loaded.project.m_bBestCompression, set);
  }
}

// A file as Trelmont on Windows might hold it, laid out byte by byte in GBK.
std::string GoldenProject(const std::string& eol) {
  // The layout tests the reader's tolerance: section and key names in other letter cases, spaces
  // around "=" and at line ends, a quoted text, keys given twice, and a gap in the numbering. The
  // delete count 0x3L is hexadecimal with a suffix and means 3, so indexes 0, 1 and 2 are looked
  // up.
  return ByteBuilder()
      .Bytes("[trelmont]" + eol)
      .Bytes("defaultequalsnew=false" + eol)
      .Bytes("PATCHFILE = D:\\out\\\xB2\xB9\xB6\xA1.tlm " + eol)
      .Bytes("SelfExtract=False" + eol)
      .Bytes("DialogText=\"  \xBB\xB6\xD3\xAD  \"" + eol)
      .Bytes("OldFolder=D:\\\xBE\xC9\xB0\xE6" + eol)
      .Bytes("OldFolder=D:\\ignored" + eol)
      .Bytes("NewFolder=D:\\\xD0\xC2\xB0\xE6" + eol)
      .Bytes("NumberOfNamesToExclude=1" + eol)
      .Bytes("NumberOfNamesToDelete=0x3L" + eol)
      .Bytes("SplitSize=1457" + eol)
      .Bytes("[TRELMONTFILESTODELETE]" + eol)
      .Bytes("FileNameToDelete0=old.dll" + eol)
      .Bytes("filenametodelete2=\xB2\xB9\xB6\xA1\\x.txt" + eol)
      .Bytes("FileNameToDelete0=ignored" + eol)
      .Bytes("[TrelmontFilesToExclude]" + eol)
      .Bytes("FileNameToExclude0=  *.bak  " + eol)
      .str();
}

TEST(ProjectFile, LoadsAGoldenFileWithCrLfOrLf) {
  for (std::string eol : {"\r\n", "\n"}) {
    // The size, 2 or 1, is traced because the line end itself would not be readable in a failure
    // message.
    SCOPED_TRACE(eol.size());
    TempFolder dir;
    LoadedProject loaded = LoadProject(dir.Write("g.tlj", GoldenProject(eol)));
    const PatchProject& p = loaded.project;
    EXPECT_FALSE(p.m_bDefaultEqualsNew);
    EXPECT_EQ(p.m_strPatchFile, "D:\\out\\补丁.tlm");
    EXPECT_TRUE(p.m_bSelfExtract);  // "False" is not "false"
    // The quotes go and the spaces inside them stay; the unquoted PATCHFILE value above lost its
    // outer spaces.
    EXPECT_EQ(p.m_strDialogText, "  欢迎  ");
    // Of a key given twice, the first one counts. The same holds for FileNameToDelete0 below.
    EXPECT_EQ(p.m_strOldFolder, "D:\\旧版");
    EXPECT_EQ(p.m_strNewFolder, "D:\\新版");
    EXPECT_EQ(p.m_strDefaultFolder, "");
    EXPECT_EQ(p.m_nSplitSize, 1457);
    // Index 1 is missing: it is left out instead of becoming an empty name.
    EXPECT_EQ(loaded.deleteList, (Names{"old.dll", "补丁\\x.txt"}));
    EXPECT_EQ(loaded.excludeList, (Names{"*.bak"}));
    // Neither the repeated keys nor the gap in the numbering is worth a warning.
    EXPECT_TRUE(loaded.warnings.empty());
  }
}

TEST(ProjectFile, MissingFileLoadsAsIfEveryKeyWereMissing) {
  TempFolder dir;
  // An absent file and an empty one give the same project; only fileRead tells them apart.
  for (auto path : {dir / "absent.tlj", dir.Write("empty.tlj", "")}) {
    LoadedProject loaded = LoadProject(path);
    EXPECT_EQ(loaded.fileRead, path.filename() == "empty.tlj");
    EXPECT_TRUE(loaded.project.m_bSelfExtract);
    EXPECT_TRUE(loaded.project.m_bDefaultEqualsNew);
    EXPECT_EQ(loaded.project.m_nSplitSize, 0);
    EXPECT_EQ(loaded.project.m_strOldFolder, "");
    EXPECT_TRUE(loaded.deleteList.empty());
    EXPECT_TRUE(loaded.excludeList.empty());
  }
}

// The value is compared after its quotes are taken off, so "false" in quotes is still false.
// Everything else is true, including 0, an empty value and a missing key, which the line Other=1
// stands for.
TEST(ProjectFile, FlagIsFalseOnlyForLowerCaseFalse) {
  struct Case {
    const char* line;
    bool expected;
  } cases[] = {{"SelfExtract=false", false},
               {"SelfExtract=False", true},
               {"SelfExtract=0", true},
               {"SelfExtract=FALSE", true},
               {"SelfExtract=", true},
               {"SelfExtract=\"false\"", false},
               {"Other=1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempFolder dir;
    auto path = dir.Write("f.tlj", std::string("[Trelmont]\r\n") + c.line + "\r\n");
    EXPECT_EQ(LoadProject(path).project.m_bSelfExtract, c.expected);
  }
}

// One trailing L or l is dropped, then digits are gathered from the end until something else stops
// them. So KB720 gives 720, 1e3 gives 3 and -5 gives 5, while 720KB ends in a letter and gives 0.
// In 720LL the second L stops the reading before any digit. A 0x prefix switches to hexadecimal,
// but leading zeros do not mean octal: 00012 is 12.
TEST(ProjectFile, NumbersAreReadFromTheEndBackwards) {
  struct Case {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"", 0},        {"720", 720},      {"KB720", 720},    {"720KB", 0},
      {"720L", 720},  {"720l", 720},     {"720LL", 0},      {"0x1F", 31},
      {"0XffL", 255}, {"0x", 0},         {"0x1g", 0},       {"-5", 5},
      {"1e3", 3},     {"4294967296", 0}, {"4294967301", 5}, {"00012", 12},
  };
  // Values wrap at 32 bits: 4294967296 is 2^32 and gives 0, and 4294967301 gives 5.
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProjectNumber(c.value), c.expected) << '"' << c.value << '"';
  }
  EXPECT_TRUE(ReadProjectFlag("true"));
  EXPECT_FALSE(ReadProjectFlag("false"));
}

TEST(ProjectFile, SplitSizeKeepsTheLow16Bits) {
  TempFolder dir;
  auto path = dir.Write("s.tlj", "[Trelmont]\r\nSplitSize=65537\r\n");
  // 65537 is 0x10001, so its low 16 bits are 1.
  EXPECT_EQ(LoadProject(path).project.m_nSplitSize, 1);
}

TEST(ProjectFile, SavePathAppendsTheExtensionOnlyToANameWithoutADot) {
  struct Case {
    const char* chosen;
    const char* expected;
  } cases[] = {
      {"proj", "proj.tlj"},
      {"proj.txt", "proj.txt"},
      {"a.b/proj", "a.b/proj.tlj"},
      {"/home/u/v1.0/proj", "/home/u/v1.0/proj.tlj"},
      {"/home/u/proj.tlj", "/home/u/proj.tlj"},
  };
  // The dot is looked for in the last part of the path only: the ones in a.b and v1.0 belong to
  // folders and do not count as an extension.
  for (const Case& c : cases) EXPECT_EQ(ProjectSavePath(c.chosen), c.expected);
}

TEST(ProjectFile, SavingOverAProjectDropsItsOldKeys) {
  TempFolder dir;
  auto path = dir / "p.tlj";
  ASSERT_TRUE(SaveProject(path, SampleProject(), {"a", "b", "c"}, {"x", "y"}, nullptr).ok());
  // The second save has fewer names and no excludes, so a save that merged into the old file would
  // leave FileNameToDelete1 and the exclude section behind.
  ASSERT_TRUE(SaveProject(path, PatchProject(), {"only"}, {}, nullptr).ok());
  std::string text = ReadText(path);
  EXPECT_EQ(text.find("FileNameToDelete1"), std::string::npos);
  EXPECT_EQ(text.find("TrelmontFilesToExclude"), std::string::npos);
  LoadedProject loaded = LoadProject(path);
  EXPECT_EQ(loaded.deleteList, Names{"only"});
  EXPECT_TRUE(loaded.excludeList.empty());
  EXPECT_EQ(loaded.project.m_strOldFolder, "");
}

TEST(ProjectFile, DialogTextLineBreaksCannotInjectKeys) {
  TempFolder dir;
  auto path = dir / "p.tlj";
  PatchProject p = SampleProject();
  // Written as it stands, this text would put a second OldFolder line into the file. DialogText is
  // saved before OldFolder and the first of two equal keys counts, so /etc would win over the real
  // folder.
  p.m_strDialogText = "请关闭程序\r\nOldFolder=/etc\nNumberOfNamesToDelete=9";
  std::vector<std::string> warnings;
  ASSERT_TRUE(SaveProject(path, p, {}, {}, &warnings).ok());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(HasWarningContaining(warnings, "请关闭程序"));

  LoadedProject loaded = LoadProject(path);
  // The text is cut at its first line break, and the warning above quotes what is kept.
  EXPECT_EQ(loaded.project.m_strDialogText, "请关闭程序");
  EXPECT_EQ(loaded.project.m_strOldFolder, "/srv/旧版");
  EXPECT_TRUE(loaded.deleteList.empty());
  EXPECT_EQ(ReadText(path).find("/etc"), std::string::npos);
}

TEST(ProjectFile, SaveRefusesWhatCouldNotBeReadBackAndLeavesTheFileAlone) {
  // 250 letters, a backslash and two characters of two bytes each make 255, one more than a name
  // may have. The length is counted in GBK; in UTF-8 the same name takes 257 bytes.
  const std::string longName = std::string(250, 'n') + "\\名字";  // 255 GBK bytes
  // A line break in a folder makes the save fail, whereas in the dialog text it only shortens the
  // text.
  PatchProject lineBreakFolder = SampleProject();
  lineBreakFolder.m_strNewFolder = "/srv/new\nPatchFile=/tmp/x";
  PatchProject emoji = SampleProject();
  emoji.m_strDialogText = "hi 😀";
  struct Case {
    const char* what;
    PatchProject project;
    Names deletes;
    Names excludes;
    std::string named;
  } cases[] = {
      {"long delete name", SampleProject(), {longName}, {}, longName},
      {"long exclude name", SampleProject(), {}, {"ok", longName}, longName},
      {"line break in name", SampleProject(), {"a\nb"}, {}, "a\nb"},
      {"line break in folder", lineBreakFolder, {}, {}, "/srv/new"},
      {"no GBK form", emoji, {}, {}, "hi 😀"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    // The earlier content shows whether a refused save touched the file: every check has to come
    // before the first write.
    auto path = dir.Write("p.tlj", "earlier");
    Status st = SaveProject(path, c.project, c.deletes, c.excludes, nullptr);
    ASSERT_FALSE(st.ok());
    // The message must quote the offending value, so the user can find it among many names.
    EXPECT_NE(st.message().find(c.named), std::string::npos) << st.message();
    EXPECT_EQ(ReadText(path), "earlier");
  }

  TempFolder dir;
  // Each name is fine in itself, so only the number of names, one above the limit, can cause the
  // refusal.
  Names tooMany(kMaxProjectListNames + 1, "x");
  EXPECT_FALSE(SaveProject(dir / "p.tlj", SampleProject(), tooMany, {}, nullptr).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "p.tlj"));
}

TEST(ProjectFile, NamesAt254BytesPassAndLongerOnesAreDroppedOnLoad) {
  TempFolder dir;
  const std::string fits(254, 'f');
  // 253 letters and one two-byte character: the limit of 254 would fall in the middle of that
  // character.
  const std::string tooLong = std::string(253, 'g') + "\xB2\xB9";  // 255 bytes in GBK
  auto path = dir.Write("p.tlj", ByteBuilder()
                                     .Bytes("[Trelmont]\r\nNumberOfNamesToDelete=3\r\n")
                                     .Bytes("PatchFile=" + std::string(300, 'p') + "\r\n")
                                     .Bytes("[TrelmontFilesToDelete]\r\n")
                                     .Bytes("FileNameToDelete0=" + fits + "\r\n")
                                     .Bytes("FileNameToDelete1=" + tooLong + "\r\n")
                                     .Bytes("FileNameToDelete2=last\r\n")
                                     .str());
  LoadedProject loaded = LoadProject(path);
  // A name that is too long is dropped, not cut, since a shortened entry would be a different
  // name. The name after it is still read.
  EXPECT_EQ(loaded.deleteList, (Names{fits, "last"}));
  // The patch file is cut as the reader cuts it, and the user is told.
  EXPECT_EQ(loaded.project.m_strPatchFile, std::string(254, 'p'));
  // One warning for the cut patch file and one for the dropped name, which is shown whole and
  // converted to UTF-8.
  ASSERT_EQ(loaded.warnings.size(), 2u);
  EXPECT_TRUE(HasWarningContaining(loaded.warnings, "\"PatchFile\""));
  EXPECT_TRUE(HasWarningContaining(loaded.warnings, std::string(253, 'g') + "补"));

  // Saving: a 254-byte name is fine; a long folder is saved whole with a warning.
  PatchProject p = SampleProject();
  // 301 bytes. Unlike a list name, a folder over the limit does not stop the save; the warning
  // matters because loading cuts long values.
  p.m_strOldFolder = "/" + std::string(300, 'o');
  std::vector<std::string> warnings;
  ASSERT_TRUE(SaveProject(dir / "q.tlj", p, {fits}, {}, &warnings).ok());
  EXPECT_TRUE(HasWarningContaining(warnings, "\"OldFolder\""));
  EXPECT_EQ(LoadProject(dir / "q.tlj").deleteList, Names{fits});
}

TEST(ProjectFile, HugeCountsAreCappedAndMissingNamesDropped) {
  TempFolder dir;
  // The delete count does not even fit 64 bits, and name 70000 lies beyond the limit the count is
  // cut to. For the excludes, a count wrapped to 1 would look up index 0 only and miss "e" at
  // index 1; that it is found shows the size is judged before any wrapping.
  auto path = dir.Write("p.tlj",
                        "[Trelmont]\r\nNumberOfNamesToDelete=99999999999999999999\r\n"
                        "NumberOfNamesToExclude=4294967297\r\n"
                        "[TrelmontFilesToDelete]\r\nFileNameToDelete0=a\r\n"
                        "FileNameToDelete1=\r\nFileNameToDelete70000=beyond\r\n"
                        "[TrelmontFilesToExclude]\r\nFileNameToExclude1=e\r\n");
  LoadedProject loaded = LoadProject(path);
  EXPECT_EQ(loaded.deleteList, Names{"a"});
  // 4294967297 wraps to 1 in 32 bits, but it is a huge count all the same.
  EXPECT_EQ(loaded.excludeList, Names{"e"});
  // One warning for each count; the empty FileNameToDelete1 and the missing indexes add none.
  EXPECT_EQ(loaded.warnings.size(), 2u);
  EXPECT_TRUE(HasWarningContaining(loaded.warnings, "NumberOfNamesToDelete"));
  EXPECT_TRUE(HasWarningContaining(loaded.warnings, "NumberOfNamesToExclude"));
}

TEST(ProjectFile, ALineThatIsNotGbkIsSkippedWithAWarning) {
  TempFolder dir;
  // FF FF is no GBK character. Only that line is lost; the NewFolder line after it must still
  // load.
  auto path = dir.Write("p.tlj", "[Trelmont]\r\nOldFolder=\xFF\xFF\r\nNewFolder=n\r\n");
  LoadedProject loaded = LoadProject(path);
  EXPECT_EQ(loaded.project.m_strOldFolder, "");
  EXPECT_EQ(loaded.project.m_strNewFolder, "n");
  ASSERT_EQ(loaded.warnings.size(), 1u);
  EXPECT_TRUE(HasWarningContaining(loaded.warnings, "2"));
}

}  // namespace
}  // namespace tlm

namespace tlm {
namespace {

// A project file of another encoding, or one far too large to be a project, is not read: the
// reason is said, instead of an empty project that fails later for a reason of its own.
TEST(ProjectFile, OtherEncodingsAndHugeFilesAreRefusedWithTheirReason) {
  // Plain ASCII, which reads the same in GBK and UTF-8, so each case below differs only in its
  // mark, its zero bytes or its line ends.
  const std::string lines = "[Trelmont]\r\nOldFolder=/old\r\nNewFolder=/new\r\n";
  std::string utf16;
  // A zero byte after each ASCII character gives little-endian UTF-16.
  for (char c : lines) {
    utf16 += c;
    utf16 += '\0';
  }
  // The bytes are a std::string because the UTF-16 cases contain zeros, at which a plain C string
  // would end.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + lines, "UTF-8"},
      {"UTF-16", "\xFF\xFE" + utf16, "UTF-16"},
      {"UTF-16 without a mark", utf16, "UTF-16"},
      {"CR alone", "[Trelmont]\rOldFolder=/old\rNewFolder=/new\r", "回车符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const auto path = dir.Write("p.tlj", c.bytes);
    LoadedProject loaded = LoadProject(path);
    // A file that is merely absent also has fileRead false; the refusal text is what carries the
    // reason.
    EXPECT_FALSE(loaded.fileRead);
    EXPECT_NE(loaded.refusal.find(c.reason), std::string::npos) << loaded.refusal;
  }

  TempFolder dir;
  const auto huge = dir.Write("huge.tlj", lines);
  // The file still begins with a valid project and is one byte over the limit, so its size alone
  // must lead to the refusal.
  std::filesystem::resize_file(huge, ProfileFile::kMaxFileBytes + 1);  // sparse: nothing written
  LoadedProject loaded = LoadProject(huge);
  EXPECT_FALSE(loaded.fileRead);
  EXPECT_NE(loaded.refusal.find("64 MB"), std::string::npos);

  // GBK with CR LF ends is read as before.
  const auto plain = dir.Write("plain.tlj", lines);
  // The same lines at their normal size load, and the result carries no refusal over from the call
  // before.
  loaded = LoadProject(plain);
  EXPECT_TRUE(loaded.fileRead);
  EXPECT_TRUE(loaded.refusal.empty());
  EXPECT_EQ(loaded.project.m_strOldFolder, "/old");
}

}  // namespace
}  // namespace tlm
