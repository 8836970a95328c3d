// The temporary folder of every test: a fresh folder below the system's
// temporary folder (TMPDIR), removed with everything in it when the object
// goes, even folders a test made read-only.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  // `prefix` names the folder (prefix-XXXXXX) so that a leftover says which
  // test made it. `othersMayEnter` opens it to other users (0755), for a
  // child that drops its privileges and must still reach the files.
  explicit TempDir(const std::string& prefix = "rvf-test", bool othersMayEnter = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      m_path = pattern;
      if (othersMayEnter) ::chmod(m_path.c_str(), 0755);
    }
  }
  ~TempDir() {
    if (m_path.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Write permission back first, or folders made read-only could not be emptied.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder; empty when it could not be made.
  const std::string& Path() const { return m_path; }
  // A name inside the folder.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace testsupport
