#pragma once
// QtPrompt: the desktop program's UserPrompt. Every box is a QMessageBox with exactly the caption,
// text, icon and buttons the core passes, owned by the window the core names:
// - PromptOwner::kMainWindow: the front end's window that started the operation (SetOwner) while
//   it is visible, else the active window;
// - PromptOwner::kProgress: the progress dialog of the running build or apply while one exists
//   (it registers itself with SetProgressOwner), else as kMainWindow.
// Buttons carry the Chinese texts of the system's message boxes ("确定", "取消", "是(&Y)",
// "否(&N)"). The first button is the default. The wait cursor is the application's override cursor;
// a box shown while it is up shows the arrow.
//
// The box itself is made by ShowBox, which a test can replace to answer without a person.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/user_prompt.h"

namespace tlm::ui {

// What a box looks like; what ShowBox receives.
struct BoxRequest {
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  enum Buttons { kOk, kYesNo, kOkCancel } buttons = kOk;
  QWidget* owner = nullptr;
};

class QtPrompt : public UserPrompt {
 public:
  // Shows a box and returns true for Yes / OK.
  using BoxFunction = std::function<bool(const BoxRequest&)>;

  QtPrompt();

  void SetOwner(QWidget* owner) { m_owner = owner; }
  void SetProgressOwner(QWidget* progress) { m_progress = progress; }
  QWidget* OwnerFor(PromptOwner owner) const;

  // Replaces the real message box (tests); an empty function restores it.
  void SetBoxFunction(BoxFunction box);

  void Message(std::string_view text, std::string_view caption, PromptIcon icon,
               PromptOwner owner) override;
  bool AskYesNo(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                PromptOwner owner) override;
  bool AskOkCancel(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                   PromptOwner owner) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void RestoreArrowCursor() override;

  int waitDepth() const { return m_waitDepth; }

  // The real box: a modal QMessageBox.
  static bool ShowMessageBox(const BoxRequest& request);
  static QMessageBox::Icon IconFor(PromptIcon icon);

 private:
  bool Show(BoxRequest request, PromptOwner owner);

  QPointer<QWidget> m_owner;
  QPointer<QWidget> m_progress;
  BoxFunction m_box;
  int m_waitDepth = 0;
};

// Sets the prompt's owner window for the life of the object and restores the previous one.
class PromptOwnerScope {
 public:
  PromptOwnerScope(QtPrompt& prompt, QWidget* owner)
      : m_prompt(prompt), m_previous(prompt.OwnerFor(PromptOwner::kMainWindow)) {
    m_prompt.SetOwner(owner);
  }
  ~PromptOwnerScope() { m_prompt.SetOwner(m_previous); }
  PromptOwnerScope(const PromptOwnerScope&) = delete;
  PromptOwnerScope& operator=(const PromptOwnerScope&) = delete;

 private:
  QtPrompt& m_prompt;
  QPointer<QWidget> m_previous;
};

}  // namespace tlm::ui
