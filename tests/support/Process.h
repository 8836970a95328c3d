// Running the build's programs and other tools from a test: shell quoting,
// a command's output and exit status, and where the build put its programs.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testsupport {

// The build tree's bin/ folder, and a program in it.
inline std::string BinDir() { return std::string(RVF_BINARY_DIR) + "/bin"; }
inline std::string BuildProgram(const std::string& name) { return BinDir() + "/" + name; }

// `s` as one word of a POSIX shell command.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs `command` through the shell with its standard output in `output`.
// True when it exited with 0; its exit status (or 128 + signal) in *status.
inline bool RunCommand(const std::string& command, std::string& output, int* status = nullptr) {
  output.clear();
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return false;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int raw = ::pclose(p);
  const int code = raw == -1 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (status != nullptr) *status = code;
  return code == 0;
}

// The output without its final line breaks.
inline std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace testsupport
