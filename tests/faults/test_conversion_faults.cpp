// The faults a conversion meets outside the program: a signal to stop it, a
// kill, a write that fails (full disk, file-size limit, no permission, the
// output folder removed), and an archive on read-only media. Each test runs
// the real Rvfexport on an rvfgen recording and reads the AVI file it leaves
// with ffprobe.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/AviParser.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/Files.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::BuildProgram;
using testsupport::ReadText;

// What a child does between fork and exec.
struct ChildSetup {
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool asNobody = false;  // drop to the unprivileged user "nobody"
  const char* threads = "2";  // --threads: reading and writing on two threads
};

uid_t NobodyUid() {
  passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(-1);
}

// Switches the calling (child) process to nobody; false when it cannot.
bool BecomeNobody() {
  passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return false;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
         ::setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

// A running "Rvfexport convert RECORDING -o OUTPUT -q --threads N".
class Conversion {
 public:
  Conversion(const std::string& recording, const std::string& output, const std::string& logDir,
             const ChildSetup& setup = {}) {
    m_stderr = logDir + "/stderr.txt";
    m_stdout = logDir + "/stdout.txt";
    m_pid = ::fork();
    if (m_pid != 0) return;
    // Child: only system calls from here to exec.
    int err = ::open(m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int out = ::open(m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err < 0 || out < 0) ::_exit(120);
    ::dup2(err, 2);
    ::dup2(out, 1);
    if (setup.fileSizeLimit != RLIM_INFINITY) {
      rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
    }
    if (setup.asNobody && !BecomeNobody()) ::_exit(122);
    // Default dispositions, whatever the test runner set.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    const std::string exe = BuildProgram("Rvfexport");
    ::execl(exe.c_str(), exe.c_str(), "convert", recording.c_str(), "-o", output.c_str(), "-q",
            "--threads", setup.threads, static_cast<char*>(nullptr));
    ::_exit(123);
  }
  ~Conversion() {
    if (m_pid > 0 && !m_done) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
  }

  bool Started() const { return m_pid > 0; }
  bool Running() {
    if (m_done) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) Finish(status);
    return !m_done;
  }
  // Exit status, or 128 + the signal that ended it.
  int Wait() {
    if (!m_done) {
      int status = 0;
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      Finish(status);
    }
    return m_code;
  }
  void Signal(int sig) { ::kill(m_pid, sig); }
  std::string Stderr() const { return ReadText(m_stderr); }
  std::string Stdout() const { return ReadText(m_stdout); }

  // Waits until `path` has grown past `bytes` (frames are being written);
  // false when the conversion ended first or a minute passed.
  bool WaitForOutput(const std::string& path, std::uintmax_t bytes) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      std::error_code ec;
      if (fs::file_size(path, ec) > bytes && !ec) return true;
      if (!Running()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  void Finish(int status) {
    m_done = true;
    m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t m_pid = -1;
  bool m_done = false;
  int m_code = -1;
  std::string m_stderr, m_stdout;
};

// "holds N frames" in the program's messages; -1 when it does not say.
long FramesHeld(const std::string& messages) {
  std::smatch m;
  static const std::regex holds("holds ([0-9]+) frames");
  return std::regex_search(messages, m, holds) ? std::stol(m[1]) : -1;
}

// Files below a folder with their sizes and modification times.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(const std::string& dir) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    files[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  return files;
}

// Whether a child can drop to "nobody" and still run the build's program.
bool NobodyCanRunTheProgram() {
  if (::geteuid() != 0 || NobodyUid() == static_cast<uid_t>(-1)) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    const std::string exe = BuildProgram("Rvfexport"), lib = std::string(RVF_BINARY_DIR) + "/lib";
    ::_exit(BecomeNobody() && ::access(exe.c_str(), X_OK) == 0 &&
                    ::access(lib.c_str(), R_OK | X_OK) == 0
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This process in a mount namespace of its own, so that it may mount a
// read-only view or a small file system that no one else sees (and that
// its children share). False when the system does not allow it.
bool PrivateMounts() {
  static const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

constexpr long kLongFrames = 400;  // frames of the build's long recording

class ConversionFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(m_long)) << m_long;
    if (!testsupport::HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  }

  // 400 frames of 640 x 240 MPEG-4, written by the build.
  const std::string m_long = FAULTS_LONG_RECORDING;
  // Open to other users: an unprivileged child must reach the recordings.
  testsupport::TempDir m_out{"rvf-faults", true};
};

// SIGINT and SIGTERM stop like the Stop button: the frame in progress is
// finished, the file is closed properly with every frame so far, and the
// exit status says the conversion was interrupted.
TEST_F(ConversionFaults, InterruptStopsAfterTheCurrentFrameAndClosesTheFile) {
  for (auto [sig, threads] : {std::pair{SIGINT, "1"}, std::pair{SIGINT, "2"}, std::pair{SIGTERM, "2"}}) {
    SCOPED_TRACE(std::string(::strsignal(sig)) + ", threads " + threads);
    const std::string avi =
        m_out / (std::string("interrupted-") + std::to_string(sig) + "-" + threads + ".avi");
    ChildSetup setup;
    setup.threads = threads;
    Conversion run(m_long, avi, m_out.Path(), setup);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput(avi, 150 * 1024)) << run.Stderr();
    run.Signal(sig);
    EXPECT_EQ(run.Wait(), 7) << run.Stderr();
    const long held = FramesHeld(run.Stderr());
    EXPECT_NE(run.Stderr().find("interrupted"), std::string::npos) << run.Stderr();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, kLongFrames);
    // Closed properly: the RIFF header counts the whole file, and ffprobe
    // decodes exactly the frames the program says the file holds.
    const testsupport::AviFile file = testsupport::ParseAviFile(avi);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(testsupport::GetU32(testsupport::ReadFile(avi), 4) + 8u, file.fileSize);
    EXPECT_TRUE(file.hasIdx1);
    testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
    EXPECT_TRUE(probe.ran) << probe.output;
    EXPECT_EQ(probe.readFrames, held) << probe.output;
  }
}

// A killed conversion cannot finish its file, but every frame written before
// the kill is in it and readable: ffprobe decodes them all.
TEST_F(ConversionFaults, KilledConversionLeavesAFileReadableToItsLastFrame) {
  const std::string avi = m_out / "killed.avi";
  Conversion run(m_long, avi, m_out.Path());
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitForOutput(avi, 200 * 1024)) << run.Stderr();
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  const long chunks = testsupport::CompleteFrameChunks(testsupport::ReadFile(avi));
  EXPECT_GT(chunks, 10);
  testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
  EXPECT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.codec, "msmpeg4v2");
  EXPECT_EQ(probe.readFrames, chunks) << probe.output;
}

// Checks a conversion that ran out of room: reported with a message, the
// frames written, and exit status 6; the frames it says are there, are.
void ExpectReportedWriteFailure(Conversion& run, const std::string& avi) {
  EXPECT_EQ(run.Wait(), 6) << run.Stderr();
  const std::string messages = run.Stderr();
  EXPECT_NE(messages.find("could not be written"), std::string::npos) << messages;
  EXPECT_EQ(run.Stdout(), "") << "nothing may claim success";
  const long held = FramesHeld(messages);
  EXPECT_GT(held, 0) << messages;
  EXPECT_LT(held, kLongFrames) << messages;
  testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
  EXPECT_EQ(probe.readFrames, held) << probe.output;
}

// A file-size limit: the program must not be killed by SIGXFSZ but report
// the failed write like any other.
TEST_F(ConversionFaults, FileSizeLimitIsReportedWithTheFramesWritten) {
  const std::string avi = m_out / "limited.avi";
  ChildSetup setup;
  setup.fileSizeLimit = 600 * 1024;
  Conversion run(m_long, avi, m_out.Path(), setup);
  ASSERT_TRUE(run.Started());
  ExpectReportedWriteFailure(run, avi);
}

// A full disk: a small file system of its own for the output.
TEST_F(ConversionFaults, FullDiskIsReportedWithTheFramesWritten) {
  if (!PrivateMounts()) GTEST_SKIP() << "no mount namespace here: cannot mount a small file system";
  const std::string disk = m_out / "disk";
  fs::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=640k,mode=0777"), 0)
      << "cannot mount a small tmpfs: " << std::strerror(errno);
  {
    const std::string avi = disk + "/full.avi";
    Conversion run(m_long, avi, m_out.Path());
    ASSERT_TRUE(run.Started());
    ExpectReportedWriteFailure(run, avi);
  }
  ::umount2(disk.c_str(), MNT_DETACH);
}

// No permission to write the output: nothing is converted, and the program
// says so with a non-zero status. Run as an unprivileged user: root would
// write anyway.
TEST_F(ConversionFaults, OutputFolderWithoutPermissionIsReported) {
  ChildSetup setup;
  if (::geteuid() == 0) {
    if (!NobodyCanRunTheProgram())
      GTEST_SKIP() << "running as root and the user nobody cannot run the build's program: "
                      "a permission test would prove nothing";
    setup.asNobody = true;
  }
  const std::string locked = m_out / "locked";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  ::chmod(m_out.Path().c_str(), 0777);  // the child's own message files
  const std::string avi = locked + "/denied.avi";
  Conversion run(m_long, avi, m_out.Path(), setup);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Wait(), 5) << run.Stderr();
  EXPECT_NE(run.Stderr().find("could not open " + avi + " for writing"), std::string::npos)
      << run.Stderr();
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_FALSE(fs::exists(avi));
}

// The output folder removed while the file is written: its frames are lost,
// and the program must not say it converted anything.
TEST_F(ConversionFaults, OutputFolderRemovedDuringTheConversionIsReported) {
  const std::string folder = m_out / "vanishing";
  fs::create_directory(folder);
  const std::string avi = folder + "/gone.avi";
  Conversion run(m_long, avi, m_out.Path());
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitForOutput(avi, 100 * 1024)) << run.Stderr();
  fs::remove_all(folder);
  EXPECT_EQ(run.Wait(), 6) << run.Stderr();
  EXPECT_NE(run.Stderr().find("is gone"), std::string::npos) << run.Stderr();
  EXPECT_EQ(run.Stdout(), "");
}

// An archive on read-only media converts in full; the missing hour log is
// simply not written and nothing in the archive changes. Both as a read-only
// mount (root cannot write there either) and as a copy without write
// permission read by an unprivileged user.
TEST_F(ConversionFaults, ReadOnlyArchiveConverts) {
  struct Case {
    const char* name;
    bool mount;
  };
  for (const Case& c : {Case{"read-only mount", true}, Case{"no write permission", false}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir archive("rvf-faults", true);
    const std::string recording =
        testsupport::Rvfgen(archive.Path(), "--frames 40 --codec MJPG --text-every 3 --no-log --seed 4",
                            2, "2024031510").path;
    ASSERT_FALSE(recording.empty());
    const std::string log = recording.substr(0, recording.size() - 4) + ".log";
    ASSERT_FALSE(fs::exists(log));
    ChildSetup setup;
    if (c.mount) {
      if (!PrivateMounts()) {
        std::printf("[  SKIPPED ] %s: no mount namespace here\n", c.name);
        continue;
      }
      ASSERT_EQ(::mount(archive.Path().c_str(), archive.Path().c_str(), nullptr, MS_BIND, nullptr), 0);
      ASSERT_EQ(::mount(nullptr, archive.Path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                        nullptr),
                0)
          << std::strerror(errno);
    } else {
      if (::geteuid() == 0) {
        if (!NobodyCanRunTheProgram()) {
          std::printf("[  SKIPPED ] %s: running as root and nobody cannot run the program\n", c.name);
          continue;
        }
        setup.asNobody = true;
      }
      for (const auto& e : fs::recursive_directory_iterator(archive.Path()))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::remove);
      fs::permissions(archive.Path(), fs::perms::owner_write, fs::perm_options::remove);
      ::chmod(m_out.Path().c_str(), 0777);
    }
    const auto before = Snapshot(archive.Path());
    const std::string avi = m_out / (std::string(c.mount ? "mounted" : "locked") + ".avi");
    Conversion run(recording, avi, m_out.Path(), setup);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), 0) << run.Stderr();
    EXPECT_NE(run.Stdout().find(": 40 frames"), std::string::npos) << run.Stdout() << run.Stderr();
    testsupport::ProbeResult probe = testsupport::ProbeVideo(avi);
    EXPECT_EQ(probe.readFrames, 40) << probe.output;
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(Snapshot(archive.Path()), before);
    if (c.mount) ::umount2(archive.Path().c_str(), MNT_DETACH);
  }
}

}  // namespace
