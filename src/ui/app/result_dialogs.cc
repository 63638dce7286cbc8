#include "ui/app/result_dialogs.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/ui_text.h"
#include "ui/toolkit/window_place.h"

namespace tlm::ui {
namespace {

constexpr ControlSpec kSuccessControls[] = {
    {1039, ControlKind::kPicture, nullptr, 7, 7, 179, 159},
    {1037, ControlKind::kText, "Static", 7, 169, 179, 27},
    {1, ControlKind::kDefPushButton, "确定", 71, 202, 50, 14},
};
constexpr DialogTemplate kSuccess{141, "Trelmont 补丁文件操作成功！", 193, 223, kSuccessControls};

constexpr ControlSpec kFailureControls[] = {
    {1039, ControlKind::kPicture, nullptr, 7, 7, 245, 159},
    {1037, ControlKind::kText, "Static", 7, 170, 245, 39},
    {1, ControlKind::kDefPushButton, "确定", 104, 213, 50, 14},
};
constexpr DialogTemplate kFailure{20086, "Trelmont 出现错误！", 259, 234, kFailureControls};

constexpr ControlSpec kErrorListControls[] = {
    {kNoId, ControlKind::kText, "Trelmont 补丁程序在校验更新是否能被应用时遇到以下错误：", 7, 4,
     284, 15},
    {202, ControlKind::kListBox, nullptr, 7, 19, 284, 83},
    {kNoId, ControlKind::kText,
     "Trelmont 进程已经被终止，因为它存在上述错误。你想要更新的文件并没有被改变。 "
     "你应该联系下列提供补丁的公司或个人以解决这个问题：",
     7, 108, 284, 27},
    {1008, ControlKind::kCentredText, nullptr, 26, 139, 245, 11},
    {1, ControlKind::kDefPushButton, "确定", 124, 156, 50, 14},
};
constexpr DialogTemplate kErrorList{201, "Trelmont 错误", 298, 177, kErrorListControls};

constexpr Qt::WindowFlags kResultFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

// Bytes of a UTF-8 sequence starting with `lead`, and of the character in the stored form.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

std::vector<std::string> ProblemListEntries(const std::vector<std::string>& problemSlots) {
  std::vector<std::string> entries;
  for (const std::string& slot : problemSlots) {
    std::string piece;
    size_t stored = 0;   // bytes of the slot used so far, in the stored form
    bool ended = false;  // a NUL (or the end of the text) ended the slot
    size_t i = 0;
    while (true) {
      if (stored == kProblemSlotBytes) break;  // the slot is full: no NUL fits
      if (i >= slot.size() || slot[i] == '\0') {
        ended = true;
        break;
      }
      size_t length = std::min(Utf8Length(static_cast<unsigned char>(slot[i])), slot.size() - i);
      size_t storedLength = length == 1 ? 1 : 2;
      if (stored + storedLength > kProblemSlotBytes) break;
      stored += storedLength;
      if (slot[i] == '\n') {
        if (!piece.empty()) entries.push_back(piece);
        piece.clear();
      } else {
        piece.append(slot, i, length);
      }
      i += length;
    }
    // A text that fills its slot to the last byte without a NUL leaves its last piece open.
    if (ended && !piece.empty()) entries.push_back(piece);
  }
  return entries;
}

CResultDlg::CResultDlg(QWidget* owner, bool success) : QDialog(owner) {
  setWindowFlags(kResultFlags);
  BuildControls(this, success ? kSuccess : kFailure);
  connect(Control<QPushButton>(this, 1), &QPushButton::clicked, this, &QDialog::accept);
  SetMessage(QString());
  SetPicture(this, 1039, success ? 139 : 140);
}

void CResultDlg::SetMessage(const QString& text) {
  Control<QLabel>(this, 1037)->setText(text);
}

QString CResultDlg::message() const {
  return Control<QLabel>(this, 1037)->text();
}

CErrorListDlg::CErrorListDlg(QWidget* owner, const std::vector<std::string>& problems)
    : QDialog(owner) {
  setWindowFlags(kResultFlags);
  BuildControls(this, kErrorList);
  connect(Control<QPushButton>(this, 1), &QPushButton::clicked, this, &QDialog::accept);
  auto* list = Control<QListWidget>(this, 202);
  for (const std::string& entry : ProblemListEntries(problems)) list->addItem(Q(entry));
}

void CErrorListDlg::SetContactLine(const QString& text) {
  Control<QLabel>(this, 1008)->setText(text);
}

void CErrorListDlg::showEvent(QShowEvent* event) {
  // Centred on the screen, whatever the owner's place.
  CentreOnScreen(this);
  QDialog::showEvent(event);
}

}  // namespace tlm::ui
