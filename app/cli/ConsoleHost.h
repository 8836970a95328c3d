// The command line's side of a transfer: messages on stderr, a progress bar
// on stderr when it is a terminal, and Ctrl-C as the Stop button.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "pipeline/Transfer.h"

namespace cli {

class ConsoleHost : public ITransferHost {
 public:
  // progress: draw the bar (stderr is a terminal and not --quiet).
  explicit ConsoleHost(bool progress);
  ~ConsoleHost() override;
  ConsoleHost(const ConsoleHost&) = delete;
  ConsoleHost& operator=(const ConsoleHost&) = delete;

  // The driver that Ctrl-C stops. Ctrl-C is caught while a host is
  // attached; a second Ctrl-C ends the program at once.
  void Attach(CTransferDriver* driver);
  // Ends the bar's line.
  void Finish();

  // ITransferHost
  void ShowMessage(const char* text) override;
  void SetProgressRange(int low, int high) override;
  void SetProgressStep(int step) override;
  void SetProgressPos(int pos) override;
  void StepProgress() override;
  void PumpOneMessage() override;
  void PauseBetweenFrames() override {}  // no window to keep alive

  bool Interrupted() const;

 private:
  void Draw(bool force);

  bool m_progress;
  CTransferDriver* m_driver = nullptr;
  int m_low = 0, m_high = 0, m_step = 1, m_pos = 0;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace cli
