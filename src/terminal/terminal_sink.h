#pragma once
// TerminalSink: the command line's ProgressSink. On a terminal it redraws one status line with a
// bar on stderr, at most a few times a second; elsewhere, or with -q, it stays silent. It
// requests a cancel once an interrupt arrived (see interrupt.h).

#include <chrono>
#include <string>

#include "platform/progress_sink.h"

namespace tlm {

class TerminalSink final : public ProgressSink {
 public:
  explicit TerminalSink(bool enabled);
  ~TerminalSink() override;

  void SetStatusText(std::string_view text) override;
  void SetFileName(std::string_view name) override;
  void SetOverallPercent(int percent) override;
  void SetFilePercent(int percent) override;
  bool CancelRequested() override;
  // Clears the progress line (before other output).
  void Clear();

 private:
  void Draw(bool force);

  bool m_enabled;
  bool m_drawn = false;
  std::string m_status;
  std::string m_fileName;
  int m_overall = 0;
  int m_file = 0;
  std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace tlm
