#include "ui/app/side_dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>

#include "ui/app/trelmont_app.h"
#include "ui/toolkit/fitted_text_edit.h"
#include "ui/toolkit/string_table.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {
namespace {

constexpr ControlSpec kFileListControls[] = {
    {1051, ControlKind::kText, "现有文件：", 7, 7, 119, 8},
    {1047, ControlKind::kListBox, nullptr, 7, 18, 341, 58, kMultiSelect | kSorted},
    {1049, ControlKind::kPushButton, "移动选定文件到文件移除列表中(&M)", 23, 90, 139, 14},
    {243, ControlKind::kPushButton, "从文件移除列表中移动选定文件(&R)", 192, 90, 139, 14},
    {1050, ControlKind::kText, "移除文件：", 7, 116, 119, 8},
    {1048, ControlKind::kListBox, nullptr, 7, 127, 341, 58, kMultiSelect | kSorted},
    {1, ControlKind::kDefPushButton, "确定", 86, 192, 50, 14},
    {2, ControlKind::kPushButton, "取消", 152, 192, 50, 14},
    {1013, ControlKind::kPushButton, "帮助(&H)", 218, 192, 50, 14},
};
constexpr DialogTemplate kFileList{144, "请挑选从用户文件系统中移除的文件", 355, 213,
                                   kFileListControls};

constexpr ControlSpec kDialogTextControls[] = {
    {kNoId, ControlKind::kText,
     "请输入用户在应用你创建的补丁文件时你想在 Trelmont 应用程序对话框中显示给他们的文本说明：", 7,
     7, 298, 20},
    {1045, ControlKind::kMultiLineEdit, nullptr, 7, 28, 298, 54},
    {kNoId, ControlKind::kText, "要输入回车符，请按 <Ctrl>+<回车> 键。", 7, 89, 169, 8},
    {1, ControlKind::kDefPushButton, "确定", 98, 109, 50, 14},
    {2, ControlKind::kPushButton, "取消", 164, 109, 50, 14},
};
constexpr DialogTemplate kDialogText{143, "对话文本", 312, 130, kDialogTextControls};

constexpr const char* kNoSplit = "不拆分补丁文件";
constexpr ControlSpec kSplitSizeControls[] = {
    {kNoId, ControlKind::kText, "补丁文件拆分大小不超过：", 7, 7, 158, 11},
    {1058, ControlKind::kComboBox, "不拆分补丁文件\n720\n1440", 7, 21, 137, 54},
    {kNoId, ControlKind::kText, "KB", 148, 23, 10, 8},
    {1, ControlKind::kDefPushButton, "确定", 28, 61, 50, 14},
    {2, ControlKind::kPushButton, "取消", 94, 61, 50, 14},
};
constexpr DialogTemplate kSplitSize{145, "拆分补丁文件", 172, 82, kSplitSizeControls};

constexpr Qt::WindowFlags kSideFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

void ConnectOkCancel(QDialog* dialog) {
  QObject::connect(Control<QPushButton>(dialog, 1), &QPushButton::clicked, dialog,
                   &QDialog::accept);
  QObject::connect(Control<QPushButton>(dialog, 2), &QPushButton::clicked, dialog,
                   &QDialog::reject);
}

// Adds `texts` to a sorted list, sorting once rather than at every entry (a folder can hold
// thousands of files).
void AddSorted(QListWidget* list, const QStringList& texts) {
  list->setSortingEnabled(false);
  list->addItems(texts);
  list->sortItems();
  list->setSortingEnabled(true);
}

// Adds the selected entries of `from` to `to`, in list order, then deletes them from `from`.
void MoveSelected(QListWidget* from, QListWidget* to) {
  QStringList moved;
  for (int i = 0; i < from->count(); ++i) {
    if (from->item(i)->isSelected()) moved << from->item(i)->text();
  }
  AddSorted(to, moved);
  for (int i = 0; i < from->count();) {
    if (from->item(i)->isSelected()) {
      delete from->takeItem(i);  // the same index is looked at again
    } else {
      ++i;
    }
  }
}

}  // namespace

const DialogTemplate& FileListTemplate() {
  return kFileList;
}
const DialogTemplate& DialogTextTemplate() {
  return kDialogText;
}
const DialogTemplate& SplitSizeTemplate() {
  return kSplitSize;
}

// --- file list ---------------------------------------------------------------------------------

CFileListDlg::CFileListDlg(CTrelmontApp& app, QWidget* owner, FileListMode mode,
                           const std::vector<std::string>& foundFiles)
    : QDialog(owner), m_app(app), m_mode(mode) {
  setWindowFlags(kSideFlags);
  BuildControls(this, kFileList);
  ConnectOkCancel(this);
  connect(Control<QPushButton>(this, 1049), &QPushButton::clicked, this, &CFileListDlg::OnMoveDown);
  connect(Control<QPushButton>(this, 243), &QPushButton::clicked, this, &CFileListDlg::OnMoveUp);
  connect(Control<QPushButton>(this, 1013), &QPushButton::clicked, this, [this] {
    m_app.ShowHelp(this, m_mode == FileListMode::kExclude ? kHelpExcludeFiles : kHelpRemoveFiles);
  });

  auto* upperLabel = Control<QLabel>(this, 1051);
  auto* lowerLabel = Control<QLabel>(this, 1050);
  auto* upper = Control<QListWidget>(this, 1047);
  auto* lower = Control<QListWidget>(this, 1048);
  CDirDiff& lists = m_app.GetDirDiff();
  if (mode == FileListMode::kExclude) {
    upperLabel->setText(QString::fromUtf8("新文件所在文件夹中的文件："));
    lowerLabel->setText(QString::fromUtf8("要排除的文件："));
    setWindowTitle(QString::fromUtf8("请从补丁程序中选择要排除的文件"));
    Control<QPushButton>(this, 1049)
        ->setText(QString::fromUtf8("移动选定文件到文件排除列表中(&M)"));
    Control<QPushButton>(this, 243)->setText(QString::fromUtf8("从文件排除列表中移除选定文件(&R)"));
  } else {
    upperLabel->setText(QString::fromUtf8("已经存在的文件:"));
    lowerLabel->setText(QString::fromUtf8("要移除的文件:"));
  }
  QStringList chosen;
  QSet<QString> chosenFolded;  // the "already chosen" test ignores letter case
  for (const std::string& name :
       mode == FileListMode::kExclude ? lists.ExcludeNames() : lists.DeleteNames()) {
    chosen << Q(name);
    chosenFolded.insert(chosen.back().toCaseFolded());
  }
  QStringList offered;
  for (const std::string& name : foundFiles) {
    const QString text = Q(name);
    if (!chosenFolded.contains(text.toCaseFolded())) offered << text;
  }
  AddSorted(lower, chosen);
  AddSorted(upper, offered);
}

void CFileListDlg::OnMoveDown() {
  MoveSelected(Control<QListWidget>(this, 1047), Control<QListWidget>(this, 1048));
}

void CFileListDlg::OnMoveUp() {
  MoveSelected(Control<QListWidget>(this, 1048), Control<QListWidget>(this, 1047));
}

void CFileListDlg::accept() {
  CDirDiff& lists = m_app.GetDirDiff();
  auto* lower = Control<QListWidget>(this, 1048);
  if (m_mode == FileListMode::kExclude) {
    lists.ClearExcludeList();
    for (int i = 0; i < lower->count(); ++i) lists.AddExcludeName(S(lower->item(i)->text()));
  } else {
    lists.ClearDeleteList();
    for (int i = 0; i < lower->count(); ++i) lists.AddDeleteName(S(lower->item(i)->text()));
  }
  QDialog::accept();
}

// --- dialog text -------------------------------------------------------------------------------

CDialogTextDlg::CDialogTextDlg(QWidget* owner) : QDialog(owner) {
  setWindowFlags(kSideFlags);
  BuildControls(this, kDialogText);
  ConnectOkCancel(this);
}

void CDialogTextDlg::SetText(const std::string& text) {
  m_strText = text;
  Control<FittedTextEdit>(this, 1045)->SetTextWithCrLf(Q(text));
}

void CDialogTextDlg::accept() {
  m_strText = S(Control<FittedTextEdit>(this, 1045)->TextWithCrLf());
  QDialog::accept();
}

// --- split size --------------------------------------------------------------------------------

CSplitSizeDlg::CSplitSizeDlg(CTrelmontApp& app, QWidget* owner) : QDialog(owner), m_app(app) {
  setWindowFlags(kSideFlags);
  BuildControls(this, kSplitSize);
  ConnectOkCancel(this);
  auto* combo = Control<QComboBox>(this, 1058);
  const uint16_t size = m_app.settings().m_nSplitSize;
  int index = combo->findText(QString::number(size), Qt::MatchExactly);
  if (size == 0) {
    index = 0;
  } else if (index < 1) {
    combo->addItem(QString::number(size));
    index = combo->count() - 1;
  }
  combo->setCurrentIndex(index);
}

std::optional<uint16_t> CSplitSizeDlg::ParseSplitSize(const QString& text) {
  if (text == QString::fromUtf8(kNoSplit)) return 0;
  if (text.isEmpty()) return std::nullopt;
  uint32_t value = 0;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c.unicode() - '0');
    // The setting holds 16 bits: a larger size is refused, never cut to its low bits.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

void CSplitSizeDlg::accept() {
  auto* combo = Control<QComboBox>(this, 1058);
  if (auto size = ParseSplitSize(combo->currentText())) {
    m_app.settings().m_nSplitSize = *size;
    QDialog::accept();
    return;
  }
  {
    PromptOwnerScope scope(m_app.prompt(), this);
    m_app.prompt().Message(S(LoadUiString(kStrNotANumber)), S(LoadUiString(kStrErrorCaption)),
                           PromptIcon::kNone, PromptOwner::kMainWindow);
  }
  combo->setFocus();
  if (combo->lineEdit()) combo->lineEdit()->selectAll();
}

}  // namespace tlm::ui
