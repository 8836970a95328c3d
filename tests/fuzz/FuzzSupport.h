// Helpers shared by the fuzz targets: a scratch folder for the files a target
// must put on disk, exact writes, and the report of a finding that is not a
// sanitizer error (a walk that never ends, a result that breaks a promise).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/TempDir.h"

namespace fuzz {

// A fresh folder below the temporary folder, removed when the process ends
// normally. Created once per process.
inline const std::string& ScratchFolder() {
  // Kept on the heap for good: the exit handler below runs after static
  // objects made later would be gone.
  static testsupport::TempDir* const folder = [] {
    auto* made = new testsupport::TempDir("rvf-fuzz");
    if (made->Path().empty()) {
      std::perror("fuzz: cannot make a scratch folder");
      std::abort();
    }
    std::atexit([] { delete folder; });
    return made;
  }();
  return folder->Path();
}

inline void MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    std::fprintf(stderr, "fuzz: cannot make %s: %s\n", path.c_str(), ec.message().c_str());
    std::abort();
  }
}

// Replaces the file at path with exactly these bytes.
inline void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  while (fd >= 0 && done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd < 0 || done != size) {
    std::perror("fuzz: cannot write the input file");
    std::abort();
  }
  ::close(fd);
}

inline void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

// A finding that no sanitizer reports: print it and crash, so that the
// fuzzer keeps the input as a reproducer.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
