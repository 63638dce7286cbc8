/*
 * Writes messages and questions to one stream and settles each question without blocking where it
 * can. Both public question methods go through Ask, which shows the text first and then tries an
 * interrupt, a fixed answer, the non-interactive default and finally the keyboard. Automatic
 * answers are printed too, so the output shows why a run went on or stopped.
 */
#include "terminal/terminal_prompt.h"

#include <unistd.h>

#include <cctype>

#include "terminal/interrupt.h"
#include "terminal/terminal_sink.h"
#include "terminal/terminal_text.h"

namespace tlm {

TerminalPrompt::TerminalPrompt() : TerminalPrompt(stdin, stderr, isatty(STDIN_FILENO) != 0) {}

TerminalPrompt::TerminalPrompt(std::FILE* in, std::FILE* out, bool interactive)
    : m_in(in), m_out(out), m_interactive(interactive) {}

// A later call for the same id replaces the earlier answer.
void TerminalPrompt::SetAnswer(QuestionId id, bool answer) {
  m_answers[id] = answer;
}

void TerminalPrompt::Show(std::string_view text, std::string_view caption) {
  if (m_progress) m_progress->Clear();
  // Keeps the raw text; only the printed copy goes through ForTerminal.
  m_shown.emplace_back(text);
  if (!caption.empty()) std::fprintf(m_out, "[%s] ", ForTerminal(caption, false).c_str());
  std::fprintf(m_out, "%s\n", ForTerminal(text).c_str());
  std::fflush(m_out);
}

void TerminalPrompt::Message(std::string_view text, std::string_view caption, PromptIcon,
                             PromptOwner) {
  Show(text, caption);
}

bool TerminalPrompt::Ask(QuestionId id, std::string_view text, std::string_view caption,
                         const char* yes, const char* no) {
  // Recorded before any answer is chosen, so LastQuestion also names questions that were answered
  // automatically.
  m_lastQuestion = id;
  Show(text, caption);
  // Comes before the fixed answers, so an interrupt overrides even those.
  if (Interrupted()) {
    // Yes confirms a cancel and stops at a modified or damaged file; every other question is
    // declined.
    bool stop = id == QuestionId::kCancelBuild || id == QuestionId::kCancelApply ||
                id == QuestionId::kFileModified || id == QuestionId::kPatchDamaged;
    std::fprintf(m_out, "（已中断，自动回答：%s）\n", stop ? yes : no);
    return stop;
  }
  if (auto fixed = m_answers.find(id); fixed != m_answers.end()) {
    std::fprintf(m_out, "（自动回答：%s）\n", fixed->second ? yes : no);
    return fixed->second;
  }
  if (!m_interactive) {
    std::fprintf(m_out, "（非交互运行，自动回答：%s）\n", no);
    return false;
  }
  for (;;) {
    std::fprintf(m_out, "%s(y) / %s(n)? ", yes, no);
    std::fflush(m_out);
    char line[64];
    // End of input or a read error counts as no; asking again at end of input would loop forever.
    if (!std::fgets(line, sizeof line, m_in)) return false;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (c == 'y') return true;
    if (c == 'n') return false;
  }
}

bool TerminalPrompt::AskYesNo(QuestionId id, std::string_view text, std::string_view caption,
                              PromptIcon, PromptOwner) {
  return Ask(id, text, caption, "是", "否");
}

bool TerminalPrompt::AskOkCancel(QuestionId id, std::string_view text, std::string_view caption,
                                 PromptIcon, PromptOwner) {
  return Ask(id, text, caption, "确定", "取消");
}

}  // namespace tlm
