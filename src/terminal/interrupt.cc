#include "terminal/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace tlm {
namespace {

// Written by the handler, read by the run: the one kind of state a signal handler may touch.
volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int signal) {
  g_signal = signal;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the second signal takes its default action and ends the process.
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() {
  return g_signal != 0;
}

int ExitStatusAfterSignal(int status) {
  if (g_signal == 0 || status == 0) return status;
  return 128 + g_signal;
}

}  // namespace tlm
