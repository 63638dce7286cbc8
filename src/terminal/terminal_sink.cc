/*
 * Keeps the latest status, file name and percentages and paints them over a single stderr line.
 * The setters store their value even when no drawing follows, so an update skipped by the time
 * limit appears with the next draw. Sink and prompt are linked: the prompt calls Clear before it
 * writes, and the destructor undoes that link, so the prompt must outlive the sink.
 */
#include "terminal/terminal_sink.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "terminal/interrupt.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_text.h"

namespace tlm {
namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 20;

// The width of the terminal on stderr; COLUMNS, else 80, when it is not one.
size_t TerminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    long value = std::strtol(columns, nullptr, 10);
    if (value > 0 && value < 10000) return static_cast<size_t>(value);
  }
  return 80;
}

}  // namespace

TerminalSink::TerminalSink(ProgressMode mode, TerminalPrompt* prompt)
    : m_enabled(mode == ProgressMode::kAlways ||
                (mode == ProgressMode::kAuto && isatty(STDERR_FILENO) != 0)),
      m_prompt(prompt) {
  if (m_prompt) m_prompt->SetProgressLine(this);
}

TerminalSink::~TerminalSink() {
  Clear();
  if (m_prompt) m_prompt->SetProgressLine(nullptr);
}

void TerminalSink::SetStatusText(std::string_view text) {
  m_status = text;
  Draw(false);
}

// Does not draw; the name appears with the next update that does.
void TerminalSink::SetFileName(std::string_view name) {
  m_fileName = name;
}

void TerminalSink::SetOverallPercent(int percent) {
  m_overall = percent;
  // The share belongs to the file in progress, so a new overall figure starts it again from 0.
  m_file = 0;
  Draw(false);
}

void TerminalSink::SetFilePercent(int percent) {
  m_file = percent;
  Draw(false);
}

bool TerminalSink::CancelRequested() {
  return Interrupted();
}

void TerminalSink::Clear() {
  // With no line drawn nothing is written, so redirected output gets no stray escape codes.
  if (!m_drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  m_drawn = false;
}

std::string TerminalSink::Line(size_t columns) const {
  // Rounds down: 55% gives 11 marks of 20 and 99% gives 19, so the bar is full only at 100%.
  int filled = m_overall * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  char percent[32];
  std::snprintf(percent, sizeof percent, "] %3d%%", m_overall);
  std::string line = "[" + bar + percent;
  // Inside a large file the overall figure stands still: its own share is shown beside it.
  if (m_file > 0 && m_file < 100) line += "（本文件 " + std::to_string(m_file) + "%）";
  line += " " + ForTerminal(m_status, false);
  if (!m_fileName.empty()) line += " " + ForTerminal(m_fileName, false);
  // One column stays free: a line that fills the last column wraps on some terminals.
  return FitColumns(line, columns > 1 ? columns - 1 : 1);
}

void TerminalSink::Draw(bool force) {
  if (!m_enabled) return;
  auto now = std::chrono::steady_clock::now();
  // After Clear the line is not drawn, so the next update repaints it at once instead of waiting
  // out the interval.
  if (!force && m_drawn && now - m_lastDraw < kRedrawInterval) return;
  m_lastDraw = now;
  std::fprintf(stderr, "\r\033[K%s", Line(TerminalColumns()).c_str());
  std::fflush(stderr);
  m_drawn = true;
}

}  // namespace tlm
