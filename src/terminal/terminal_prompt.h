#pragma once
// TerminalPrompt: UserPrompt for the command line and the stub.
//
// Messages go to stderr with their caption. A question is answered, in this order, by a fixed
// answer the caller set for its QuestionId (from command-line flags), by the person at the
// terminal when stdin is a terminal, and otherwise by the safe answer (No, Cancel), which is then
// said on stderr. After an interrupt every question gets the answer that ends the run soonest.

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_prompt.h"

namespace tlm {

class TerminalPrompt final : public UserPrompt {
 public:
  TerminalPrompt();
  // Streams for tests; `interactive` says whether `in` is a person at a terminal.
  TerminalPrompt(std::FILE* in, std::FILE* out, bool interactive);

  // Questions with this id get `answer` without asking.
  void SetAnswer(QuestionId id, bool answer);
  // The id of the last question asked, if any.
  std::optional<QuestionId> LastQuestion() const { return m_lastQuestion; }
  // Every text shown so far, messages and questions, in order (for --json).
  const std::vector<std::string>& Shown() const { return m_shown; }
  // The progress line to clear before anything is written (set by TerminalSink).
  void SetProgressLine(class TerminalSink* sink) { m_progress = sink; }

  void Message(std::string_view text, std::string_view caption, PromptIcon icon,
               PromptOwner owner) override;
  bool AskYesNo(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                PromptOwner owner) override;
  bool AskOkCancel(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                   PromptOwner owner) override;

 private:
  bool Ask(QuestionId id, std::string_view text, std::string_view caption, const char* yes,
           const char* no);
  void Show(std::string_view text, std::string_view caption);

  std::FILE* m_in;
  std::FILE* m_out;
  bool m_interactive;
  std::map<QuestionId, bool> m_answers;
  std::optional<QuestionId> m_lastQuestion;
  std::vector<std::string> m_shown;
  class TerminalSink* m_progress = nullptr;
};

}  // namespace tlm
