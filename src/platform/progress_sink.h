#pragma once
// ProgressSink: the only way a build or apply run reports progress and polls for cancel.
//
// The desktop program's progress dialogs implement it (pumping window messages in the percent and
// cancel calls); the command line draws a bar on a terminal; tests script it. A run calls
// CancelRequested at fixed points and asks the user to confirm through UserPrompt.

#include <string_view>

namespace tlm {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetStatusText(std::string_view text) = 0;
  virtual void SetFileName(std::string_view name) = 0;
  virtual void SetOverallPercent(int percent) = 0;
  virtual void SetFilePercent(int percent) = 0;
  // Whether Cancel was pressed since the last call; the request is cleared by the call.
  virtual bool CancelRequested() = 0;
};

// A sink that shows nothing and never cancels.
class NullProgressSink final : public ProgressSink {
 public:
  void SetStatusText(std::string_view) override {}
  void SetFileName(std::string_view) override {}
  void SetOverallPercent(int) override {}
  void SetFilePercent(int) override {}
  bool CancelRequested() override { return false; }
};

}  // namespace tlm
