// The result dialogs: their texts and the error list's entries.

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>

#include "ui/app/result_dialogs.h"
#include "ui/toolkit/dialog_template.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using ui::ProblemListEntries;
using Entries = std::vector<std::string>;

TEST(ProblemListEntries, LineFeedsSplitEntriesAndEmptyPiecesAreDropped) {
  const std::pair<Entries, Entries> cases[] = {
      {{"A\nB"}, {"A", "B"}},
      {{"A\n\nB"}, {"A", "B"}},
      {{"A\nB\n"}, {"A", "B"}},
      {{"\nA"}, {"A"}},
      {{"A\r\nB"}, {"A\r", "B"}},         // a carriage return stays in its entry
      {{std::string("A\0B", 3)}, {"A"}},  // the text ends at its NUL
      {{"文件 a 已被修改。\n\n", "缺少文件 b"}, {"文件 a 已被修改。", "缺少文件 b"}},
      {{}, {}},
  };
  for (const auto& [problems, entries] : cases) EXPECT_EQ(ProblemListEntries(problems), entries);
}

TEST(ProblemListEntries, APieceStillOpenAtTheEndOfAFullSlotIsNotAdded) {
  // 519 stored bytes leave room for the NUL; 520 do not.
  std::string fits = "first\n" + std::string(513, 'x');
  std::string full = "first\n" + std::string(514, 'x');
  EXPECT_EQ(ProblemListEntries({fits}).size(), 2u);
  EXPECT_EQ(ProblemListEntries({full}), Entries{"first"});
  // Chinese characters take two bytes of the slot each: 259 of them (518 bytes) and a line feed
  // fit; a further character would not.
  std::string han;
  for (int i = 0; i < 259; ++i) han += "文";
  EXPECT_EQ(ProblemListEntries({han + "\n"}).size(), 1u);
  EXPECT_EQ(ProblemListEntries({han + "文文"}), Entries{});
}

TEST(ResultDialogs, ShowTheirCaptionsMessagesAndEveryLineOfNinetyNineSlots) {
  ui::CSuccessDlg success(nullptr);
  EXPECT_EQ(success.windowTitle(), "Trelmont 补丁文件操作成功！");
  EXPECT_EQ(success.message(), "");
  success.SetMessage("恭喜，补丁文件：/tmp/fix.tlm 已经被成功地创建！");
  EXPECT_EQ(ui::Control<QLabel>(&success, 1037)->text(),
            "恭喜，补丁文件：/tmp/fix.tlm 已经被成功地创建！");
  EXPECT_TRUE(ui::Control<QLabel>(&success, 1037)->wordWrap());

  ui::CFailureDlg failure(nullptr);
  EXPECT_EQ(failure.windowTitle(), "Trelmont 出现错误！");

  std::vector<std::string> problems;
  for (int i = 0; i < 99; ++i) {
    problems.push_back("文件 " + std::to_string(i) + " 已被修改。\n请使用原始文件。");
  }
  QWidget owner;
  owner.move(10, 10);
  ui::CErrorListDlg list(&owner, problems);
  list.SetContactLine("王工, 示例软件公司");
  EXPECT_EQ(list.windowTitle(), "Trelmont 错误");
  auto* box = ui::Control<QListWidget>(&list, 202);
  ASSERT_EQ(box->count(), 198);
  EXPECT_EQ(box->item(0)->text(), "文件 0 已被修改。");
  EXPECT_EQ(box->item(197)->text(), "请使用原始文件。");
  EXPECT_EQ(ui::Control<QLabel>(&list, 1008)->text(), "王工, 示例软件公司");
  EXPECT_TRUE(ui::Control<QLabel>(&list, 1008)->alignment() & Qt::AlignHCenter);

  list.show();
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  QRect frame = list.frameGeometry();
  EXPECT_NEAR(frame.center().x(), screen.center().x(), 2);
  EXPECT_NEAR(frame.center().y(), screen.center().y(), 2);
}

}  // namespace
}  // namespace tlm::test
