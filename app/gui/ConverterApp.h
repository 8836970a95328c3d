// The dialog program: the codec library opened once, the main dialog run
// modally, everything released in order, the codec library closed once.
#pragma once

namespace gui {

class CConverterApp {
 public:
  // Runs the dialog program; the result is the process exit status.
  int Run(int argc, char** argv);

  // True when a window can be shown (an X11 or Wayland display, or a Qt
  // platform chosen explicitly, such as "offscreen" for tests).
  static bool HasDisplay();

 private:
  // Initialises the codec library and runs the dialog; false always (the
  // work is over when it returns).
  bool InitInstance();
  // Closes the codec library; the framework's result is the exit status.
  int ExitInstance();

  int m_nExitCode = 0;
};

}  // namespace gui
