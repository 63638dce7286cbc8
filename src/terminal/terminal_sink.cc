/*
 * Keeps the latest progress values in members and redraws them as one line on stderr. Setters that
 * call Draw may be throttled, but the stored value remains for a later draw. Clear removes the
 * line, and the destructor calls it so that no partial line is left behind.
 */
#include "terminal/terminal_sink.h"

#include <unistd.h>

#include <cstdio>

#include "terminal/interrupt.h"
#include "terminal/terminal_text.h"

namespace tlm {
namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;
}  // namespace

TerminalSink::TerminalSink(bool enabled) : m_enabled(enabled && isatty(STDERR_FILENO) != 0) {}

TerminalSink::~TerminalSink() {
  Clear();
}

void TerminalSink::SetStatusText(std::string_view text) {
  m_status = text;
  Draw(false);
}

// Does not redraw; the name appears with the next Draw that gets through.
void TerminalSink::SetFileName(std::string_view name) {
  m_fileName = name;
}

void TerminalSink::SetOverallPercent(int percent) {
  m_overall = percent;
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
  if (!m_drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  m_drawn = false;
}

void TerminalSink::Draw(bool force) {
  if (!m_enabled) return;
  auto now = std::chrono::steady_clock::now();
  // After Clear, m_drawn is false, so the next update is drawn without waiting for the interval.
  if (!force && m_drawn && now - m_lastDraw < kRedrawInterval) return;
  m_lastDraw = now;
  // At 50 percent, 50 * 30 / 100 gives 15 '#' and the resize adds 15 dots. The percentage must not
  // be negative, as the cast could turn a negative count into a huge length.
  int filled = m_overall * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  std::fprintf(stderr, "\r\033[K[%s] %3d%% %s %s", bar.c_str(), m_overall,
               ForTerminal(m_status, false).c_str(), ForTerminal(m_fileName, false).c_str());
  std::fflush(stderr);
  m_drawn = true;
}

}  // namespace tlm
