// The side dialogs of the build front ends: the file list, the split size and the dialog text.

#include "ui/app/side_dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "ui/toolkit/fitted_text_edit.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using ui::CFileListDlg;
using ui::CSplitSizeDlg;
using ui::FileListMode;

QStringList Entries(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

void Select(QListWidget* list, const QString& text) {
  auto found = list->findItems(text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text.toStdString();
  found[0]->setSelected(true);
}

using SideDialogsTest = UiTest;

TEST_F(SideDialogsTest, FileListOffersWhatIsNotChosenMovesBothWaysAndOnlyOkWrites) {
  auto app = MakeApp();
  CDirDiff& lists = app->GetDirDiff();
  lists.AddDeleteName("/o/READ.me");
  const std::vector<std::string> found = {"/o/read.me", "/o/b.dll", "/o/a.exe", "/o/c.txt"};
  {
    CFileListDlg dialog(*app, nullptr, FileListMode::kRemove, found);
    auto* upper = ui::Control<QListWidget>(&dialog, 1047);
    auto* lower = ui::Control<QListWidget>(&dialog, 1048);
    EXPECT_EQ(ui::Control<QLabel>(&dialog, 1051)->text(), "已经存在的文件:");
    EXPECT_EQ(ui::Control<QLabel>(&dialog, 1050)->text(), "要移除的文件:");
    // Sorted; the file chosen in other letter case is not offered.
    EXPECT_EQ(Entries(upper), (QStringList{"/o/a.exe", "/o/b.dll", "/o/c.txt"}));
    EXPECT_EQ(Entries(lower), (QStringList{"/o/READ.me"}));
    Select(upper, "/o/c.txt");
    Select(upper, "/o/a.exe");
    ui::Control<QPushButton>(&dialog, 1049)->click();
    EXPECT_EQ(Entries(upper), (QStringList{"/o/b.dll"}));
    EXPECT_EQ(Entries(lower), (QStringList{"/o/READ.me", "/o/a.exe", "/o/c.txt"}));
    Select(lower, "/o/READ.me");
    ui::Control<QPushButton>(&dialog, 243)->click();
    EXPECT_EQ(Entries(upper), (QStringList{"/o/READ.me", "/o/b.dll"}));
    // Cancel changes nothing.
    ui::Control<QPushButton>(&dialog, 2)->click();
    EXPECT_EQ(lists.DeleteNames(), (std::vector<std::string>{"/o/READ.me"}));
  }
  {
    CFileListDlg dialog(*app, nullptr, FileListMode::kRemove, found);
    Select(ui::Control<QListWidget>(&dialog, 1047), "/o/b.dll");
    ui::Control<QPushButton>(&dialog, 1049)->click();
    ui::Control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(lists.DeleteNames(), (std::vector<std::string>{"/o/READ.me", "/o/b.dll"}));
    EXPECT_EQ(lists.GetExcludeCount(), 0);
  }
  {
    lists.AddExcludeName("/n/x.log");
    CFileListDlg dialog(*app, nullptr, FileListMode::kExclude, {"/n/x.log", "/n/y.log"});
    EXPECT_EQ(dialog.windowTitle(), "请从补丁程序中选择要排除的文件");
    EXPECT_EQ(ui::Control<QLabel>(&dialog, 1051)->text(), "新文件所在文件夹中的文件：");
    EXPECT_EQ(ui::Control<QLabel>(&dialog, 1050)->text(), "要排除的文件：");
    EXPECT_EQ(ui::Control<QPushButton>(&dialog, 243)->text(), "从文件排除列表中移除选定文件(&R)");
    EXPECT_EQ(Entries(ui::Control<QListWidget>(&dialog, 1047)), (QStringList{"/n/y.log"}));
    ui::Control<QPushButton>(&dialog, 1013)->click();
    // OK without changes writes the same entries again.
    ui::Control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(lists.ExcludeNames(), (std::vector<std::string>{"/n/x.log"}));
    EXPECT_EQ(lists.DeleteNames().size(), 2u);
  }
  EXPECT_EQ(helpTopics, (std::vector<int>{106}));
}

TEST_F(SideDialogsTest, SplitSizeShowsItsItemsAndRefusesWhatIsNotASixteenBitNumber) {
  auto app = MakeApp();
  app->settings().m_nSplitSize = 2880;
  {
    CSplitSizeDlg dialog(*app, nullptr);
    auto* combo = ui::Control<QComboBox>(&dialog, 1058);
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), "不拆分补丁文件");
    EXPECT_EQ(combo->itemText(3), "2880");
    EXPECT_EQ(combo->currentIndex(), 3);
  }
  struct Case {
    const char* typed;
    std::optional<uint16_t> stored;  // nullopt: refused with message 128
  };
  const Case cases[] = {
      {"720 ", std::nullopt},  {"0", 0},
      {"70000", std::nullopt}, {"65535", 65535},
      {"", std::nullopt},      {"-1", std::nullopt},
      {"0720", 720},           {"不拆分补丁文件", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    app->settings().m_nSplitSize = 1440;
    recorder.boxes.clear();
    CSplitSizeDlg dialog(*app, nullptr);
    EXPECT_EQ(ui::Control<QComboBox>(&dialog, 1058)->currentIndex(), 2);
    dialog.show();
    ui::Control<QComboBox>(&dialog, 1058)->setEditText(QString::fromUtf8(c.typed));
    ui::Control<QPushButton>(&dialog, 1)->click();
    if (c.stored) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(app->settings().m_nSplitSize, *c.stored);
      EXPECT_TRUE(recorder.boxes.empty());
    } else {
      EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
      EXPECT_EQ(app->settings().m_nSplitSize, 1440);
      ASSERT_EQ(recorder.boxes.size(), 1u);
      EXPECT_EQ(recorder.boxes[0].text, "你输入的值必须是数字。请在选择『确定』前纠正好。");
      EXPECT_EQ(recorder.boxes[0].caption, "Trelmont 错误");
      EXPECT_EQ(recorder.boxes[0].owner, &dialog);
    }
  }
  // Cancel keeps the setting.
  app->settings().m_nSplitSize = 1440;
  CSplitSizeDlg dialog(*app, nullptr);
  ui::Control<QComboBox>(&dialog, 1058)->setCurrentIndex(0);
  ui::Control<QPushButton>(&dialog, 2)->click();
  EXPECT_EQ(app->settings().m_nSplitSize, 1440);
}

TEST_F(SideDialogsTest, DialogTextCancelKeepsTheTextAndOkTakesItWithCrLf) {
  ui::CDialogTextDlg dialog(nullptr);
  dialog.SetText("a\r\nb");
  auto* edit = ui::Control<ui::FittedTextEdit>(&dialog, 1045);
  EXPECT_EQ(edit->toPlainText(), "a\nb");
  edit->setPlainText("x\ny");
  ui::Control<QPushButton>(&dialog, 2)->click();
  EXPECT_EQ(dialog.text(), "a\r\nb");
  ui::Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(dialog.text(), "x\r\ny");
  EXPECT_EQ(dialog.windowTitle(), "对话文本");
}

}  // namespace
}  // namespace tlm::test
