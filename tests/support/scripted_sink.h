#pragma once
// ScriptedSink: a ProgressSink for tests that records every call and requests a cancel on the
// n-th CancelRequested poll(s) chosen by the test.

#include <set>
#include <string>
#include <vector>

#include "platform/progress_sink.h"

namespace tlm::test {

class ScriptedSink : public ProgressSink {
 public:
  // The poll numbers (counting from 1) at which CancelRequested returns true.
  void CancelAtPoll(int poll) { m_cancelPolls.insert(poll); }

  void SetStatusText(std::string_view text) override { statusTexts.emplace_back(text); }
  void SetFileName(std::string_view name) override { fileNames.emplace_back(name); }
  void SetOverallPercent(int percent) override { overallPercents.push_back(percent); }
  void SetFilePercent(int percent) override { filePercents.push_back(percent); }
  bool CancelRequested() override { return m_cancelPolls.count(++polls) > 0; }

  std::vector<std::string> statusTexts;
  std::vector<std::string> fileNames;
  std::vector<int> overallPercents;
  std::vector<int> filePercents;
  int polls = 0;

 private:
  std::set<int> m_cancelPolls;
};

}  // namespace tlm::test
