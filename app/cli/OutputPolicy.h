// Where the command line may write an output, and a message that helps
// when it may not. Recordings are evidence: no output replaces a file
// without -y, and none is ever a recording, an hour log, the input itself,
// or a place inside the archive the input lies in.
#pragma once

#include <string>

namespace cli {

enum class OutputVerdict {
  Ok,
  // Refused before anything is opened.
  Exists,         // the file exists and -y was not given
  IsInput,        // the recording being converted (same device and inode)
  IsRecording,    // a recording (an ".rvf" name, or "AVDB" contents): even with -y
  IsHourLog,      // an hour log (a ".log" name, or hour-log contents): even with -y
  InsideArchive,  // inside the tree of the input's archive: even with -y
  // Cannot be opened.
  IsFolder,       // the path is a folder
  MissingFolder,  // the folder it would go into does not exist
  NoPermission,   // no permission to write the file or to create it in its folder
  ReadOnly,       // the file system is read-only
  DiskFull,       // no room left on the file system
  OtherError,     // any other reason; the message gives the system's text
};

struct OutputRules {
  bool overwrite = false;   // -y: an existing file (of no refused kind) may be replaced
  std::string input;        // the recording converted
  std::string archiveRoot;  // the archive the input lies in; empty when none
};

struct OutputCheck {
  OutputVerdict verdict = OutputVerdict::Ok;
  std::string message;  // for the user: the path, the reason, what to do
  bool Ok() const { return verdict == OutputVerdict::Ok; }
  // A refusal (exit status 2) rather than an output that cannot be opened (5).
  bool Refused() const;
};

// The default output: in the current folder, named after the recording
// with `extension` ("2024031515_02.rvf" -> "./2024031515_02.avi").
std::string DefaultOutputPath(const std::string& recording, const std::string& extension);

// Checks `output` before anything is written: the refusals first, then
// whether the file can be opened for writing (an existing file is opened
// without truncating it; a new one is created and removed again).
OutputCheck CheckOutput(const std::string& output, const OutputRules& rules);

// The verdict and message for an output that could not be opened or
// written, from the errno value of the failed call. DiskFull is also told
// from the file system's free space when `error` is 0.
OutputCheck DescribeOutputError(const std::string& output, int error);

}  // namespace cli
