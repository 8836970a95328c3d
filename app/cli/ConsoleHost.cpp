/*
 * Implements the transfer host for a terminal. A SIGINT or SIGTERM handler sets a flag, and
 * PumpOneMessage turns that flag into the driver's OnStop. The progress calls redraw a 40-column
 * bar on stderr. Attach takes the driver before the transfer and null after it, and Finish ends
 * the bar's line before any message.
 */
#include "app/cli/ConsoleHost.h"

#include <csignal>

namespace cli {

namespace {

// Shared by the handler and the host; the handler only writes 1 to it.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

ConsoleHost::ConsoleHost(bool progress) : m_progress(progress) {}

ConsoleHost::~ConsoleHost() { Attach(nullptr); }

void ConsoleHost::Attach(CTransferDriver* driver) {
  m_driver = driver;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (driver != nullptr) {
    // Cleared on each attach, so an earlier interrupt cannot stop a new transfer.
    g_interrupted = 0;
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the program
  } else {
    action.sa_handler = SIG_DFL;
  }
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool ConsoleHost::Interrupted() const { return g_interrupted != 0; }

void ConsoleHost::ShowMessage(const char* text) {
  Finish();
  std::fprintf(stderr, "Rvfexport: %s\n", text);
}

void ConsoleHost::SetProgressRange(int low, int high) {
  m_low = low;
  m_high = high;
  Draw(true);
}
void ConsoleHost::SetProgressStep(int step) { m_step = step; }
void ConsoleHost::SetProgressPos(int pos) {
  m_pos = pos;
  Draw(true);
}
void ConsoleHost::StepProgress() {
  m_pos += m_step;
  Draw(false);
}

void ConsoleHost::PumpOneMessage() {
  // The only event a console delivers is an interrupt: it is the Stop button.
  if (g_interrupted && m_driver != nullptr) m_driver->OnStop();
}

void ConsoleHost::Draw(bool force) {
  if (!m_progress) return;
  auto now = std::chrono::steady_clock::now();
  // Step updates redraw at most every 100 ms, except at the final position; range and position
  // changes always redraw.
  if (!force && m_pos < m_high && now - m_lastDraw < std::chrono::milliseconds(100)) return;
  m_lastDraw = now;
  constexpr int kWidth = 40;
  int span = m_high - m_low;
  int done = m_pos - m_low;
  // For a range of 0..3600 at position 900: 40*900/3600 gives 10 hashes and 25 percent. Positions
  // past the end count as full, and an empty range as zero.
  int filled = span > 0 ? static_cast<int>(static_cast<long long>(kWidth) * std::min(done, span) / span) : 0;
  int percent = span > 0 ? static_cast<int>(100LL * std::min(done, span) / span) : 0;
  std::string bar(static_cast<size_t>(std::max(filled, 0)), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r[%s] %d/%d frames %3d%%", bar.c_str(), done, span, percent);
  std::fflush(stderr);
  m_drawn = true;
}

void ConsoleHost::Finish() {
  if (m_drawn) {
    Draw(true);
    std::fputc('\n', stderr);
    m_drawn = false;
  }
}

}  // namespace cli
