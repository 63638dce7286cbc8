#pragma once
// ScriptedPrompt: a UserPrompt for tests. It records every box it was asked to show and answers
// a question by the fixed answer set for its id, else from a queue (true = Yes / OK); an empty
// queue answers false and the test can check that no question was expected.

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_prompt.h"

namespace tlm::test {

struct ShownBox {
  enum Kind { kMessage, kYesNo, kOkCancel } kind;
  std::string text;
  std::string caption;
  PromptIcon icon;
  PromptOwner owner;
  std::optional<QuestionId> question;  // the id of a question, none for a message
};

class ScriptedPrompt : public UserPrompt {
 public:
  void QueueAnswer(bool answer) { m_answers.push_back(answer); }
  // Every question with this id gets `answer`, ahead of the queue.
  void SetAnswer(QuestionId id, bool answer) { m_fixed[id] = answer; }

  void Message(std::string_view text, std::string_view caption, PromptIcon icon,
               PromptOwner owner) override {
    m_shown.push_back(
        {ShownBox::kMessage, std::string(text), std::string(caption), icon, owner, std::nullopt});
  }
  bool AskYesNo(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                PromptOwner owner) override {
    m_shown.push_back({ShownBox::kYesNo, std::string(text), std::string(caption), icon, owner, id});
    return Next(id);
  }
  bool AskOkCancel(QuestionId id, std::string_view text, std::string_view caption, PromptIcon icon,
                   PromptOwner owner) override {
    m_shown.push_back(
        {ShownBox::kOkCancel, std::string(text), std::string(caption), icon, owner, id});
    return Next(id);
  }
  void BeginWaitCursor() override { ++m_waitDepth; }
  void EndWaitCursor() override { --m_waitDepth; }

  const std::vector<ShownBox>& shown() const { return m_shown; }
  // Texts of all boxes, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& box : m_shown) out.push_back(box.text);
    return out;
  }
  int waitDepth() const { return m_waitDepth; }
  void Clear() { m_shown.clear(); }

 private:
  bool Next(QuestionId id) {
    if (auto fixed = m_fixed.find(id); fixed != m_fixed.end()) return fixed->second;
    if (m_answers.empty()) return false;
    bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  std::deque<bool> m_answers;
  std::map<QuestionId, bool> m_fixed;
  std::vector<ShownBox> m_shown;
  int m_waitDepth = 0;
};

}  // namespace tlm::test
