/*
 * Works out which recording a path names by reading only that file. The path is checked first,
 * then the raw file header gives its tag, version and stamp, then a CRecordingFile opened on the
 * file itself gives stream counts and the first and last frame records. The file name is parsed on
 * its own and compared with the stamps, and the folders above the file are checked against the
 * camera and day layout. The resulting RecordingIdentity feeds the message helpers and
 * OpenIdentifiedRecording, which chooses between opening by layout and opening the named file
 * alone.
 */
#include "archive/RecordingIdentity.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace rvf {

namespace fs = std::filesystem;

namespace {

bool AllDigits(const std::string& s) {
  // An empty string is not a number, so an empty camera or day field fails.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "Camera12" or "Audio" in any case: the names of the layout's camera folders.
bool IsCameraFolderName(const std::string& name) {
  const std::string lower = Lower(name);
  if (lower == "audio") return true;
  // The length must exceed 6, so a bare "camera" with no digits is rejected, while "Camera12"
  // passes.
  return lower.size() > 6 && lower.compare(0, 6, "camera") == 0 && AllDigits(lower.substr(6));
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode are compared rather than path text, so two spellings or a link to the same
  // file still match. If either stat fails, the result is false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string HourText(platform::TimeValue t) { return platform::FormatTime(t, "%Y-%m-%d %H:00"); }

// The folder three levels above the file, with its trailing separator: the
// archive root that the file's path gives when it lies in the layout.
std::string ThreeLevelsUp(const fs::path& file) {
  // For /a/Camera3/20240315/2024031515_03.rvf this is /a, which becomes "/a/".
  fs::path root = file.parent_path().parent_path().parent_path();
  std::string s = root.string();
  if (s.empty() || s.back() != kPathSeparator) s += kPathSeparator;
  return s;
}

// Where the layout puts the recording of that camera and hour under root.
std::string LayoutPath(const std::string& root, int camera, platform::TimeValue hour) {
  std::tm tm{};
  if (!platform::LocalFields(hour, tm)) return {};
  char tail[96];
  const int y = tm.tm_year + 1900, mo = tm.tm_mon + 1, d = tm.tm_mday, h = tm.tm_hour;
  // For camera 3 at 2024-03-15 15:00, the tail is "Camera3/20240315/2024031515_03.rvf". The audio
  // channel uses the folder "Audio" and the suffix _00. An empty result means the hour had no
  // local fields.
  if (camera >= 1)
    std::snprintf(tail, sizeof tail, "Camera%d%c%04d%02d%02d%c%04d%02d%02d%02d_%02d.rvf", camera,
                  kPathSeparator, y, mo, d, kPathSeparator, y, mo, d, h, camera);
  else
    std::snprintf(tail, sizeof tail, "Audio%c%04d%02d%02d%c%04d%02d%02d%02d_00.rvf", kPathSeparator,
                  y, mo, d, kPathSeparator, y, mo, d, h);
  return root + tail;
}

}  // namespace

RecordedTime RecordedTimeOf(const FrameRecord& f) {
  return RecordedTime{StampClockTime(f.chunk.stamp, f.clock), ClockMillisecond(f.clock)};
}

std::string FormatRecordedTime(const RecordedTime& t) {
  if (t.seconds == 0) return "-";
  char ms[8];
  // The % 1000 keeps the suffix at three digits, as in ".250".
  std::snprintf(ms, sizeof ms, ".%03d", t.millisecond % 1000);
  return platform::FormatTime(t.seconds, "%Y-%m-%d %H:%M:%S") + ms;
}

double SecondsBetween(const RecordedTime& a, const RecordedTime& b) {
  // The two parts are subtracted separately, so a borrow comes out right: from (100 s, 900 ms) to
  // (101 s, 100 ms) gives 1 - 0.8 = 0.2.
  return static_cast<double>(b.seconds - a.seconds) + (b.millisecond - a.millisecond) / 1000.0;
}

NameFields ParseRecordingName(const std::string& fileName) {
  NameFields out;
  // YYYYMMDDHH_NN, then an extension: nothing else is the layout's name.
  if (fileName.size() < 13 || fileName[10] != '_') return out;
  const std::string hour = fileName.substr(0, 10), camera = fileName.substr(11, 2);
  const std::string rest = fileName.substr(13);
  if (!AllDigits(hour) || !AllDigits(camera)) return out;
  // The rest may be empty or a single extension, so "2024031515_03.rvf" passes but
  // "2024031515_03.x.rvf" does not.
  if (!rest.empty() && (rest[0] != '.' || rest.find('.', 1) != std::string::npos)) return out;
  // The camera is kept even when the date below turns out invalid, so a name can give a camera
  // without an hour.
  out.hasCamera = true;
  out.camera = std::stoi(camera);
  const int y = std::stoi(hour.substr(0, 4)), mo = std::stoi(hour.substr(4, 2)),
            d = std::stoi(hour.substr(6, 2)), h = std::stoi(hour.substr(8, 2));
  // Because every field was checked as digits of fixed length, stoi cannot fail here.
  if (y > 2000 && platform::IsValidDate(y, mo, d, h)) {
    out.hour = platform::MakeLocalTime(y, mo, d, h, 0, 0);
    out.hasHour = out.hour != 0;
  }
  return out;
}

IdentifyStatus IdentifyRecording(const std::string& given, RecordingIdentity& out) {
  // Resetting first means every early return leaves default fields, with at most the path filled
  // in.
  out = RecordingIdentity{};
  std::error_code ec;
  fs::path path = fs::absolute(given, ec);
  if (ec) return IdentifyStatus::Missing;
  path = path.lexically_normal();
  out.path = path.string();
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return IdentifyStatus::Missing;
  if (fs::is_directory(st)) return IdentifyStatus::IsFolder;
  // A device or a pipe is no recording, and reading one could block.
  if (!fs::is_regular_file(st)) return IdentifyStatus::NotRecording;

  FileHeader header{};
  {
    CSafeFile file;
    if (!file.Open(out.path, CSafeFile::Mode::ReadOnly)) return IdentifyStatus::Unreadable;
    std::vector<BYTE> bytes(kFileHeaderSize);
    if (file.Read(bytes.data(), bytes.size()) != bytes.size() || !Decode(bytes, header) ||
        header.chunk.tag != kTagFile)
      return IdentifyStatus::NotRecording;
  }
  if ((header.version >> 24) != 0x04) return IdentifyStatus::BadVersion;
  const DWORD stamp = header.chunk.stamp;
  // The stamp's date is checked before StampHourTime converts it. A conversion that still yields 0
  // is also treated as a bad stamp.
  if (!platform::IsValidDate(StampYear(stamp), StampMonth(stamp), StampDay(stamp), StampHour(stamp)))
    return IdentifyStatus::BadStamp;
  out.stampHour = StampHourTime(stamp);
  out.stampCamera = StampCamera(stamp);
  if (out.stampHour == 0) return IdentifyStatus::BadStamp;

  CRecordingFile reader;
  // A failure here, after the header passed, means the stream headers or index could not be read.
  if (!reader.OpenFile(out.path)) return IdentifyStatus::NotRecording;
  out.frameCount = reader.VideoStream().chunkCount;
  out.audioChunks = reader.AudioStream().chunkCount;
  FrameRecord first{}, last{};
  if (reader.ReadFirstFrame(&first, nullptr, 0)) {
    out.firstTime = RecordedTimeOf(first);
    out.firstCodec = first.codec;
    out.firstWidth = first.width;
    out.firstHeight = first.height;
    // lastTime starts as firstTime, so a recording whose last frame cannot be read has a span of 0
    // and no rate.
    out.lastTime = out.firstTime;
    if (reader.ReadLastFrame(&last, nullptr, 0)) out.lastTime = RecordedTimeOf(last);
    const double span = SecondsBetween(out.firstTime, out.lastTime);
    // Intervals over the span: n frames evenly spread over s seconds come
    // (n - 1) / s apart.
    if (out.frameCount >= 2 && span > 0) out.recordedRate = (out.frameCount - 1) / span;
  }
  reader.Close();

  out.name = ParseRecordingName(path.filename().string());
  out.hourAgrees = !out.name.hasHour || out.name.hour == out.stampHour;
  // The stamp keeps a camera's low five bits; a name may give more.
  out.cameraAgrees = !out.name.hasCamera || (out.name.camera & 0x1F) == out.stampCamera;
  out.hour = out.stampHour;
  out.camera = out.name.hasCamera && out.cameraAgrees ? out.name.camera : out.stampCamera;

  const std::string day = path.parent_path().filename().string();
  const std::string cameraFolder = path.parent_path().parent_path().filename().string();
  // archiveRoot is set only when both folder names fit the layout.
  if (day.size() == 8 && AllDigits(day) && IsCameraFolderName(cameraFolder))
    out.archiveRoot = ThreeLevelsUp(path);

  // The layout's own folders hold names of at most 259 characters.
  const std::string layout = LayoutPath(ThreeLevelsUp(path), out.camera, out.hour);
  out.layoutReachesFile = !layout.empty() && layout.size() < static_cast<std::size_t>(win::MAX_PATH) &&
                          SameFile(layout, out.path);
  return IdentifyStatus::Ok;
}

std::string DescribeIdentifyStatus(IdentifyStatus status, const std::string& path) {
  switch (status) {
    case IdentifyStatus::Ok: return path + ": a recording";
    case IdentifyStatus::Missing: return path + ": no such file";
    case IdentifyStatus::IsFolder:
      return path + " is a folder: name one recording file (.rvf) in it";
    case IdentifyStatus::Unreadable: return path + ": cannot be opened for reading";
    case IdentifyStatus::NotRecording:
      return path + ": not a recording (no \"AVDB\" header, or damaged stream headers)";
    case IdentifyStatus::BadVersion: return path + ": a recording of an unsupported version";
    case IdentifyStatus::BadStamp: return path + ": the recording's header names no valid hour";
  }
  // This is reached only for a value outside the enumerators.
  return path;
}

std::string DescribeNameDisagreement(const RecordingIdentity& id) {
  if (id.Agrees()) return {};
  std::string said, stamps;
  if (!id.hourAgrees) {
    said += "hour " + HourText(id.name.hour);
    stamps += "hour " + HourText(id.stampHour);
  }
  if (!id.cameraAgrees) {
    said += std::string(said.empty() ? "" : ", ") + "camera " + std::to_string(id.name.camera);
    stamps += std::string(stamps.empty() ? "" : ", ") + "camera " + std::to_string(id.stampCamera);
  }
  // For example, the result is "The file name says hour 2024-03-15 16:00, but the recording's own
  // stamps say hour 2024-03-15 15:00: the stamps are used."
  return "The file name says " + said + ", but the recording's own stamps say " + stamps +
         ": the stamps are used.";
}

bool OpenIdentifiedRecording(CRecordingFile& reader, const RecordingIdentity& id, bool keepHourLog) {
  if (keepHourLog && id.layoutReachesFile) {
    // As the recorder software opens a recording of its archive: by camera,
    // hour and root, with the hour log (written when it is missing).
    reader.Initialize(id.camera, 0, std::string(), win::FALSE);
    reader.SetSavePath(ThreeLevelsUp(fs::path(id.path)), win::FALSE);
    reader.OpenRecording(id.hour);
    reader.OpenLog(id.hour);
    return reader.IsRecordingOpen();
  }
  // This is the fallback when the layout does not reach the file or the hour log is not wanted.
  return reader.OpenFile(id.path) != win::FALSE;
}

}  // namespace rvf
