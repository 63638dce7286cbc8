#pragma once
// TerminalSink: the command line's ProgressSink. It redraws one status line with a bar on
// stderr, at most a few times a second, cut to the terminal's width so that it never wraps; the
// percentage inside the current file is shown beside the overall one. It draws on a terminal,
// or always, or never, as the caller says (--progress, --no-progress, -q). It requests a cancel
// once an interrupt arrived (see interrupt.h). A TerminalPrompt that is given the sink clears
// the line before it writes.

#include <chrono>
#include <string>

#include "platform/progress_sink.h"

namespace tlm {

class TerminalPrompt;

enum class ProgressMode { kAuto, kAlways, kNever };

class TerminalSink final : public ProgressSink {
 public:
  // kAuto draws only when stderr is a terminal. `prompt`, when given, clears the line before
  // each of its messages for as long as the sink lives.
  explicit TerminalSink(ProgressMode mode, TerminalPrompt* prompt = nullptr);
  // The same, on when `enabled` and stderr is a terminal.
  explicit TerminalSink(bool enabled)
      : TerminalSink(enabled ? ProgressMode::kAuto : ProgressMode::kNever) {}
  ~TerminalSink() override;
  TerminalSink(const TerminalSink&) = delete;
  TerminalSink& operator=(const TerminalSink&) = delete;

  void SetStatusText(std::string_view text) override;
  void SetFileName(std::string_view name) override;
  void SetOverallPercent(int percent) override;
  void SetFilePercent(int percent) override;
  bool CancelRequested() override;
  // Clears the progress line (before other output); the next update draws it again.
  void Clear();

  // The line as drawn for a terminal of `columns` columns (without the leading "\r\033[K").
  std::string Line(size_t columns) const;

 private:
  void Draw(bool force);

  bool m_enabled;
  TerminalPrompt* m_prompt;
  bool m_drawn = false;
  std::string m_status;
  std::string m_fileName;
  int m_overall = 0;
  int m_file = 0;
  std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace tlm
