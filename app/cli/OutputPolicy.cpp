/*
 * Decides, before anything is written, whether an output path may be used, and turns open failures
 * into messages that say what to do. CheckOutput runs the refusals in a fixed order: the input
 * itself, recordings and hour logs (by extension or by their first bytes), paths inside the
 * archive, folders, and existing files without overwrite. It then proves that the path can be
 * opened and that the disk has room. DescribeOutputError maps errno values to verdicts, and
 * OutputCheck::Refused tells refusals apart from failures.
 */
#include "app/cli/OutputPolicy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

// Below this much free room a file system counts as full: not even the
// index of a short AVI file would fit.
constexpr unsigned long long kFullBelowBytes = 64 * 1024;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The folder a path would be created in ("." for a bare name).
fs::path FolderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::uint32_t U32(const unsigned char* b) {
  // Little-endian: the first byte is the lowest.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

enum class Kind { Other, Recording, HourLog };

// What an existing file holds, judged from its first bytes: a recording
// starts with its "AVDB" header; an hour log with two table offsets of which
// the first is 8 and the second lies past the video table's count, inside
// the file, 12-byte entries apart.
Kind KindOfContents(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO or a device.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Kind::Other;
  std::array<unsigned char, 12> b{};
  const ssize_t n = ::read(fd, b.data(), b.size());
  struct stat st {};
  // The size is only trusted for a regular file; the hour-log test needs it.
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (n >= 4 && std::memcmp(b.data(), "AVDB", 4) == 0) return Kind::Recording;
  if (n == 12 && sized) {
    const std::uint64_t video = U32(b.data()), audio = U32(b.data() + 4);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // The first offset must be 8, and the second must be at least 12, a whole number of 12-byte
    // entries past 12, and leave 4 bytes inside the file. Offsets 8 and 24 in a file of at least
    // 28 bytes therefore count as an hour log.
    if (video == 8 && audio >= 12 && audio + 4 <= size && (audio - 12) % 12 == 0) return Kind::HourLog;
  }
  return Kind::Other;
}

bool SameFile(const std::string& a, const std::string& b) {
  // Device and inode are compared, so hard links and other spellings of the same file match.
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The path with every existing part resolved (links, "..").
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical resolves links in the parts that exist; on error the absolute path is only
  // normalized lexically.
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path, ec).lexically_normal() : p;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  auto f = folder.begin(), p = path.begin();
  // Compares whole components, so "/a/bc" is not inside "/a/b"; the path must repeat every
  // component of the folder.
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing separator of a folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

OutputCheck Verdict(OutputVerdict v, std::string message) { return OutputCheck{v, std::move(message)}; }

bool DiskIsFull(const fs::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return false;
  // A statvfs failure counts as not full; only free blocks open to unprivileged users are counted.
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < kFullBelowBytes;
}

}  // namespace

// Exists, IsInput, IsRecording, IsHourLog and InsideArchive are refusals; all other verdicts,
// including open failures and success, return false.
bool OutputCheck::Refused() const {
  switch (verdict) {
    case OutputVerdict::Exists:
    case OutputVerdict::IsInput:
    case OutputVerdict::IsRecording:
    case OutputVerdict::IsHourLog:
    case OutputVerdict::InsideArchive:
      return true;
    default:
      return false;
  }
}

std::string DefaultOutputPath(const std::string& recording, const std::string& extension) {
  fs::path name = fs::path(recording).filename();
  // "cam.rvf" with "avi" gives "cam.avi"; a name without extension keeps its whole name as the
  // stem.
  std::string stem = name.has_extension() ? name.stem().string() : name.string();
  // A path ending in a separator has no file name, giving "recording.avi".
  if (stem.empty()) stem = "recording";
  return stem + "." + extension;
}

OutputCheck DescribeOutputError(const std::string& output, int error) {
  const std::string folder = FolderOf(output).string();
  const std::string head = "could not open " + output + " for writing: ";
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Verdict(OutputVerdict::MissingFolder,
                     head + "the folder " + folder + " does not exist; create it first, or name another with -o");
    case EISDIR:
      return Verdict(OutputVerdict::IsFolder,
                     head + "it is a folder; name a file in it, e.g. -o " +
                         (fs::path(output) / "out.avi").string());
    case EACCES:
    case EPERM:
      return Verdict(OutputVerdict::NoPermission,
                     head + "no permission to write there (folder " + folder + "); name another place with -o");
    case EROFS:
      return Verdict(OutputVerdict::ReadOnly,
                     head + "the file system of " + folder + " is read-only; name another place with -o");
    case ENOSPC:
    case EDQUOT:
      return Verdict(OutputVerdict::DiskFull,
                     head + "the disk holding " + folder + " is full; free some room or name another place with -o");
    case EFBIG: {
      return Verdict(OutputVerdict::OtherError,
                     head + "the file would grow past this process's file size limit (ulimit -f)");
    }
    // An errno of 0 gives no reason, so the free room is checked before the reason is called
    // unknown.
    case 0:
      if (DiskIsFull(FolderOf(output)))
        return Verdict(OutputVerdict::DiskFull,
                       head + "the disk holding " + folder + " is full; free some room or name another place with -o");
      return Verdict(OutputVerdict::OtherError, head + "the reason is unknown");
    default:
      return Verdict(OutputVerdict::OtherError, head + std::strerror(error));
  }
}

OutputCheck CheckOutput(const std::string& output, const OutputRules& rules) {
  std::error_code ec;
  const fs::path path(output);
  const std::string ext = Lower(path.extension().string());
  const fs::file_status st = fs::status(path, ec);
  const bool exists = fs::exists(st);

  // Checked first, so the recording given as input gets this message rather than the generic
  // recording one.
  if (exists && !rules.input.empty() && SameFile(output, rules.input))
    return Verdict(OutputVerdict::IsInput,
                   "the output " + output + " is the recording itself; name another with -o");
  // The extension alone refuses, even for a file that does not exist yet; contents are only read
  // from existing regular files.
  if (ext == ".rvf" || (exists && fs::is_regular_file(st) && KindOfContents(output) == Kind::Recording))
    return Verdict(OutputVerdict::IsRecording,
                   "the output " + output + " is a recording; recordings are never written, even with -y");
  if (ext == ".log" || (exists && fs::is_regular_file(st) && KindOfContents(output) == Kind::HourLog))
    return Verdict(OutputVerdict::IsHourLog,
                   "the output " + output + " is an hour log; hour logs are never written, even with -y");
  // Both sides are resolved, so links and ".." cannot hide that the output lies inside the
  // archive.
  if (!rules.archiveRoot.empty()) {
    const fs::path root = Resolved(rules.archiveRoot);
    if (IsInside(Resolved(path), root))
      return Verdict(OutputVerdict::InsideArchive,
                     "the output " + output + " lies inside the archive " + root.string() +
                         " that holds the recording; nothing is written there, even with -y. "
                         "Name a place outside it with -o");
  }
  // A folder is reported even with -y, since it can never be opened as a file.
  if (exists && fs::is_directory(st)) return DescribeOutputError(output, EISDIR);
  if (exists && !rules.overwrite)
    return Verdict(OutputVerdict::Exists,
                   "the output " + output + " exists; add -y to replace it, or name another with -o");

  // Can it be opened? An existing file without truncating it; a new one is
  // made and removed again, so that nothing is left when the run stops here.
  int fd = exists ? ::open(output.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK)
                  : ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return DescribeOutputError(output, errno);
  ::close(fd);
  // The test file made by O_EXCL is removed again; O_EXCL also keeps a file created meanwhile by
  // someone else from being taken over.
  if (!exists) ::unlink(output.c_str());
  // Opening can succeed on a disk with almost no room, so the room is checked afterwards.
  if (DiskIsFull(FolderOf(path))) return DescribeOutputError(output, ENOSPC);
  return OutputCheck{};
}

}  // namespace cli
