// Reassembly of plain patches: the block comes off, numbered parts are appended, a missing part
// is asked for, and a file too short to be a patch is refused.

#include "container_fixture.h"

namespace tlm::test {
namespace {

class ReassemblyTest : public ContainerTest {};

// A prompt that puts the missing part in place when the user answers OK, as a person would
// after inserting the right disk.
class InsertingPrompt : public ScriptedPrompt {
 public:
  InsertingPrompt(std::filesystem::path part, std::string content)
      : m_part(std::move(part)), m_content(std::move(content)) {}
  bool AskOkCancel(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                   PromptOwner owner) override {
    bool ok = ScriptedPrompt::AskOkCancel(id, text, caption, icon, owner);
    if (ok) ok = WriteWholeFile(m_part, m_content.data(), m_content.size()).ok();
    return ok;
  }

 private:
  std::filesystem::path m_part;
  std::string m_content;
};

TEST_F(ReassemblyTest, TheBlockComesOffAndPartsAreAppendedInOrder) {
  struct Case {
    uint32_t count;
    std::vector<std::string> parts;  // tl001, tl002, ...
  };
  const Case cases[] = {
      {0, {"not looked at"}},
      {1, {"not looked at"}},
      {3, {"-part one-", "-part two-"}},
  };
  const std::string head = RandomBytes(2500000, 9);  // many copy chunks
  for (const Case& c : cases) {
    m_folder.Write("fix.tlm", PlainForm(head, c.count, 720000));
    for (size_t k = 0; k < c.parts.size(); ++k) {
      m_folder.Write("fix.tl00" + std::to_string(k + 1), c.parts[k]);
    }
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    ASSERT_EQ(doc.AssembleParts(), 1);
    std::string expected = head;
    if (c.count > 1) {
      for (const std::string& part : c.parts) expected += part;
    }
    // A patch in one part is read where it lies, behind its outer block.
    EXPECT_EQ(doc.StreamPath(), c.count > 1 ? doc.AssemblyPath() : PatchPath()) << c.count;
    EXPECT_EQ(doc.StreamOffset(), c.count > 1 ? 0u : 8u) << c.count;
    EXPECT_EQ(ReadText(doc.StreamPath()).substr(doc.StreamOffset()) == expected, true) << c.count;
    EXPECT_EQ(std::filesystem::exists(doc.AssemblyPath()), c.count > 1) << c.count;
    EXPECT_TRUE(m_prompt.shown().empty());
    for (const std::string& name : FolderEntries()) std::filesystem::remove(m_folder / name);
  }
}

TEST_F(ReassemblyTest, AMissingPartIsAskedForUntilItComesOrTheUserCancels) {
  m_folder.Write("fix.tlm", PlainForm("HEAD", 3, 1000));
  m_folder.Write("fix.tl001", std::string("ONE"));
  const std::string ask =
      "请将文件 fix.tl002 置于文件夹 " + m_folder.str() + "/ 中，完成后按『确定』按钮。";
  {
    // OK with the part still missing, then Cancel: OpenPatch fails without a message.
    m_prompt.QueueAnswer(true);
    m_prompt.QueueAnswer(false);
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    EXPECT_EQ(doc.OpenPatch(), 0);
    EXPECT_TRUE(doc.PartPromptCancelled());
    ASSERT_EQ(m_prompt.shown().size(), 2u);
    for (const ShownBox& box : m_prompt.shown()) {
      EXPECT_EQ(box.kind, ShownBox::kOkCancel);
      EXPECT_EQ(box.text, ask);
      EXPECT_EQ(box.caption, "Trelmont 讯息");
      EXPECT_EQ(box.owner, PromptOwner::kMainWindow);
    }
    EXPECT_TRUE(TmpDirEmpty());
  }
  // OK after the part was put in place: it is looked for again and appended.
  InsertingPrompt inserting(m_folder / "fix.tl002", "TWO");
  inserting.QueueAnswer(true);
  RunContext ctx{inserting, m_log};
  CPatchDoc doc(ctx);
  doc.SetPathName(PatchPath());
  ASSERT_EQ(doc.AssembleParts(), 1);
  EXPECT_FALSE(doc.PartPromptCancelled());
  EXPECT_EQ(inserting.shown().size(), 1u);
  EXPECT_EQ(ReadText(doc.AssemblyPath()), "HEADONETWO");
}

TEST_F(ReassemblyTest, ThePromptNamesTheDriveOnlyForFloppyDrives) {
  const std::pair<const char*, const char*> cases[] = {
      {"A:/fix.tl001",
       "请将保存有第 fix.tl001 个补丁文件的磁盘放入驱动器 A: 中， \n完成之后请按『确定』按钮。"},
      {"a:/out/fix.tl002",
       "请将保存有第 fix.tl002 个补丁文件的磁盘放入驱动器 A: 中， \n完成之后请按『确定』按钮。"},
      {"B:/fix.tl001",
       "请将保存有第 fix.tl001 个补丁文件的磁盘放入驱动器 B: 中， \n完成之后请按『确定』按钮。"},
      {"/media/floppy/fix.tl003",
       "请将文件 fix.tl003 置于文件夹 /media/floppy/ 中，完成后按『确定』按钮。"},
      {"backup/fix.tl001", "请将文件 fix.tl001 置于文件夹 backup/ 中，完成后按『确定』按钮。"},
  };
  CPatchDoc doc(m_ctx);
  for (const auto& [path, text] : cases) {
    m_prompt.Clear();
    m_prompt.QueueAnswer(true);
    EXPECT_TRUE(doc.PromptForPart(path));
    ASSERT_EQ(m_prompt.shown().size(), 1u);
    EXPECT_EQ(m_prompt.shown()[0].text, text);
    EXPECT_EQ(m_prompt.shown()[0].icon, PromptIcon::kNone);
  }
}

TEST_F(ReassemblyTest, AFileTooShortForItsBlockIsNoPatchAndAMissingOneIsRefused) {
  struct Case {
    const char* what;
    bool exists;
    std::string bytes;
    std::string lead;
  };
  const Case cases[] = {
      {"missing", false, "", "无法打开这个文件：\n"},
      {"empty", true, "", "下列文件不是 Trelmont 补丁文件：\n"},
      {"one byte", true, "x", "下列文件不是 Trelmont 补丁文件：\n"},
      {"seven bytes", true, std::string(7, '\0'), "下列文件不是 Trelmont 补丁文件：\n"},
  };
  for (const Case& c : cases) {
    m_prompt.Clear();
    std::filesystem::remove(PatchPath());
    if (c.exists) m_folder.Write("fix.tlm", c.bytes);
    CPatchDoc doc(m_ctx);
    doc.SetPathName(PatchPath());
    EXPECT_EQ(doc.OpenPatch(), 0) << c.what;
    EXPECT_FALSE(doc.PartPromptCancelled());
    ASSERT_EQ(m_prompt.shown().size(), 1u) << c.what;
    const ShownBox& box = m_prompt.shown()[0];
    EXPECT_EQ(box.text, c.lead + PatchPath());
    EXPECT_EQ(box.caption, "Trelmont 错误");
    EXPECT_EQ(box.icon, PromptIcon::kNone);
    EXPECT_TRUE(TmpDirEmpty()) << c.what;
  }
  // Eight bytes are a block and an empty stream: no message from reassembly, the empty document
  // then has no magic.
  m_prompt.Clear();
  m_folder.Write("fix.tlm", std::string(8, '\0'));
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  EXPECT_EQ(doc.OpenPatch(), 0);
  EXPECT_TRUE(m_prompt.shown().empty());
}

TEST_F(ReassemblyTest, AnEmptyPartCannotBeRead) {
  m_folder.Write("fix.tlm", PlainForm("HEAD", 2, 1000));
  m_folder.Write("fix.tl001", std::string());
  CPatchDoc doc(m_ctx);
  doc.SetPathName(PatchPath());
  EXPECT_EQ(doc.AssembleParts(), 0);
  ASSERT_EQ(m_prompt.shown().size(), 1u);
  EXPECT_EQ(m_prompt.shown()[0].text, "无法读取下列文件：\n" + (m_folder / "fix.tl001").string());
}

}  // namespace
}  // namespace tlm::test
