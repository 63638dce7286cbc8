#pragma once
// UserPrompt: the one way the core talks to the person at the keyboard.
//
// The core never opens a window or writes to a terminal. Every message box, question, "insert the
// next disk" prompt and the wait cursor go through this interface. Caption, icon, buttons and text
// are passed through unchanged, so a front end shows exactly what the system says and a test can
// assert on it. Implementations: Qt message boxes (desktop), TerminalPrompt (tlm, stub) and the
// scripted prompt of the tests.

#include <string>
#include <string_view>

namespace tlm {

enum class PromptIcon { kNone, kError, kWarning, kQuestion, kInformation };

// Which window owns a box: the main window, or the progress dialog of the running build/apply.
enum class PromptOwner { kMainWindow, kProgress };

// Which question is asked. A front end that answers without a person (the command line's flags,
// the stub's --yes, the tests) decides by this id, never by the words of the text.
enum class QuestionId {
  kCancelBuild,        // Cancel was pressed during a build: really cancel?
  kCancelApply,        // Cancel was pressed during an apply: really cancel?
  kRunSelfExtracting,  // the patch is a self-extracting program: start it?
  kFileModified,       // a target changed since the build: stop the run (Yes) or skip it (No)?
  kPatchDamaged,       // a record cannot be applied correctly: stop the run (Yes) or skip it (No)?
  kInsertPart,         // a numbered part is missing: supplied (OK) or give up (Cancel)?
  kFolderBusy,         // another apply is updating the folder: wait for it (OK) or give up?
};

// The caption of messages that carry "the application's title".
inline constexpr std::string_view kAppTitle = "Trelmont";
// String 120: caption of errors of the engine and the container.
inline constexpr std::string_view kErrorCaption = "Trelmont 错误";

class UserPrompt {
 public:
  virtual ~UserPrompt() = default;

  // A box with one OK button.
  virtual void Message(std::string_view text, std::string_view caption, PromptIcon icon,
                       PromptOwner owner) = 0;
  // A box with Yes and No; true means Yes.
  virtual bool AskYesNo(QuestionId id, std::string_view text, std::string_view caption,
                        PromptIcon icon, PromptOwner owner) = 0;
  // A box with OK and Cancel; true means OK.
  virtual bool AskOkCancel(QuestionId id, std::string_view text, std::string_view caption,
                           PromptIcon icon, PromptOwner owner) = 0;

  // The wait cursor; calls nest. RestoreArrowCursor shows the normal cursor for a prompt that
  // appears while a wait cursor is up.
  virtual void BeginWaitCursor() {}
  virtual void EndWaitCursor() {}
  virtual void RestoreArrowCursor() {}
};

// Shows the wait cursor for the life of the object.
class WaitCursor {
 public:
  explicit WaitCursor(UserPrompt& prompt) : m_prompt(prompt) { m_prompt.BeginWaitCursor(); }
  ~WaitCursor() { m_prompt.EndWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  UserPrompt& m_prompt;
};

}  // namespace tlm
