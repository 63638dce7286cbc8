/*
 * Shows messages and questions as modal boxes and manages the wait cursor around them. Each
 * message or question call packs its texts, icon and button set into a BoxRequest without an
 * owner; Show then fills in the owner, puts an arrow cursor over a wait cursor if one is up, and
 * calls the box function held in m_box. The wait depth counts the override cursors pushed by
 * BeginWaitCursor, so begin and end calls must pair up.
 */
#include "ui/toolkit/qt_prompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QPushButton>

#include "ui/toolkit/dialog_font.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {

QtPrompt::QtPrompt() : m_box(&QtPrompt::ShowMessageBox) {}

// An empty function brings back the built-in box, so Show can call m_box without testing it.
void QtPrompt::SetBoxFunction(BoxFunction box) {
  m_box = box ? std::move(box) : BoxFunction(&QtPrompt::ShowMessageBox);
}

// The result may be null when there is neither an owner nor an active window; the box then has no
// parent.
QWidget* QtPrompt::OwnerFor(PromptOwner owner) const {
  if (owner == PromptOwner::kProgress && m_progress) return m_progress;
  // A hidden owner (the main dialog once expert mode is chosen) gives way to the active window.
  if (m_owner && (m_owner->isVisible() || !QApplication::activeWindow())) return m_owner;
  return QApplication::activeWindow();
}

QMessageBox::Icon QtPrompt::IconFor(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::kError:
      return QMessageBox::Critical;
    case PromptIcon::kWarning:
      return QMessageBox::Warning;
    case PromptIcon::kQuestion:
      return QMessageBox::Question;
    case PromptIcon::kInformation:
      return QMessageBox::Information;
    case PromptIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

bool QtPrompt::ShowMessageBox(const BoxRequest& request) {
  QMessageBox box(request.icon, request.caption, request.text, QMessageBox::NoButton,
                  request.owner);
  box.setFont(DialogFont());
  box.setTextFormat(Qt::PlainText);
  QAbstractButton* yes = nullptr;
  switch (request.buttons) {
    case BoxRequest::kOk:
      yes = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
      box.setEscapeButton(yes);
      break;
    // No escape button is named here: Qt picks the only button with the No role, so Escape answers
    // no.
    case BoxRequest::kYesNo:
      yes = box.addButton(QString::fromUtf8("是(&Y)"), QMessageBox::YesRole);
      box.addButton(QString::fromUtf8("否(&N)"), QMessageBox::NoRole);
      break;
    case BoxRequest::kOkCancel: {
      yes = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
      QAbstractButton* cancel = box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
      box.setEscapeButton(cancel);
      break;
    }
  }
  box.setDefaultButton(static_cast<QPushButton*>(yes));
  box.exec();
  // Compares pointers because the result of exec() is not a usable answer for custom buttons.
  // Escape in a kOk box counts as true, since its one button is also the escape button.
  return box.clickedButton() == yes;
}

bool QtPrompt::Show(BoxRequest request, PromptOwner owner) {
  request.owner = OwnerFor(owner);
  // A box shows the arrow even while a run has the wait cursor up.
  const bool waiting = m_waitDepth > 0;
  // Pushed on top of the wait cursor, so the restore after the box uncovers it again.
  if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
  bool answer = m_box(request);
  if (waiting) QApplication::restoreOverrideCursor();
  return answer;
}

void QtPrompt::Message(std::string_view text, std::string_view caption, PromptIcon icon,
                       PromptOwner owner) {
  Show({Q(text), Q(caption), IconFor(icon), BoxRequest::kOk, nullptr}, owner);
}

bool QtPrompt::AskYesNo(QuestionId, std::string_view text, std::string_view caption,
                        PromptIcon icon, PromptOwner owner) {
  return Show({Q(text), Q(caption), IconFor(icon), BoxRequest::kYesNo, nullptr}, owner);
}

bool QtPrompt::AskOkCancel(QuestionId, std::string_view text, std::string_view caption,
                           PromptIcon icon, PromptOwner owner) {
  return Show({Q(text), Q(caption), IconFor(icon), BoxRequest::kOkCancel, nullptr}, owner);
}

void QtPrompt::BeginWaitCursor() {
  ++m_waitDepth;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtPrompt::EndWaitCursor() {
  // An unpaired call must not pop an override cursor that someone else pushed.
  if (m_waitDepth == 0) return;
  --m_waitDepth;
  QApplication::restoreOverrideCursor();
}

// Only the top cursor changes: at depth 2, one EndWaitCursor brings the outer wait cursor back.
void QtPrompt::RestoreArrowCursor() {
  // The wait cursor stays counted; the next EndWaitCursor removes the arrow in its place.
  if (m_waitDepth > 0) QApplication::changeOverrideCursor(Qt::ArrowCursor);
}

}  // namespace tlm::ui
