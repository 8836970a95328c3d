// Which recording a path names, and what it is: the named file itself is
// opened and read, never another one found through the archive layout.
// Camera and hour come from the file's own chunk stamps and are compared
// with what its name says (YYYYMMDDHH_NN.rvf); where they disagree the
// stamps win. Nothing here writes anything.
#pragma once

#include <cstdint>
#include <string>

#include "archive/RecordingFile.h"
#include "platform/time/Time.h"

namespace rvf {

// A recorded moment: the local time of the stamp's hour and the clock's
// minute and second, and the clock's millisecond.
struct RecordedTime {
  platform::TimeValue seconds = 0;  // 0 = none
  int millisecond = 0;
};
// The recorded time of a frame.
RecordedTime RecordedTimeOf(const FrameRecord& frame);
// "2024-03-15 15:00:01.250"; "-" for none.
std::string FormatRecordedTime(const RecordedTime& t);
// Seconds from a to b, with milliseconds.
double SecondsBetween(const RecordedTime& a, const RecordedTime& b);

// What a recording's file name says when it follows the layout's naming
// ("YYYYMMDDHH_NN" followed by an extension; the extension's case is free).
struct NameFields {
  bool hasHour = false;  // a valid date after 2000 and an hour 0..23
  platform::TimeValue hour = 0;
  bool hasCamera = false;  // the two digits after "_"
  int camera = 0;
};
NameFields ParseRecordingName(const std::string& fileName);

struct RecordingIdentity {
  std::string path;  // the named file, absolute and normalised
  NameFields name;   // what its file name says

  // The file header's stamp: the recording's own hour and camera.
  platform::TimeValue stampHour = 0;
  int stampCamera = 0;  // five bits: 0..31

  // What a conversion uses: the stamps' hour; the name's camera when it
  // agrees with the stamps (it may carry more than five bits), else the
  // stamps' camera.
  platform::TimeValue hour = 0;
  int camera = 0;
  bool hourAgrees = true;    // the name gives no hour, or the stamps' hour
  bool cameraAgrees = true;  // the name gives no camera, or the stamps' camera

  // The archive the file lies in: the folder three levels up when the two
  // folders between are a camera folder ("CameraN" or "Audio", any case)
  // and a day folder (YYYYMMDD); empty otherwise.
  std::string archiveRoot;
  // Opening by the layout (the folder three levels up, the camera and the
  // hour) reaches this very file (same device and inode).
  bool layoutReachesFile = false;

  // Contents, from the stream headers and the first and last frame records.
  std::uint32_t frameCount = 0;   // the video stream's chunk count
  std::uint32_t audioChunks = 0;  // the audio stream's chunk count (not converted)
  RecordedTime firstTime, lastTime;
  double recordedRate = 0;  // (frames - 1) / recorded span in seconds; 0 when it cannot be told
  std::uint32_t firstCodec = 0;  // the first frame's codec ("MJPG", "MP42", 201)
  int firstWidth = 0, firstHeight = 0;

  bool Agrees() const { return hourAgrees && cameraAgrees; }
};

enum class IdentifyStatus {
  Ok,
  Missing,       // no such file
  IsFolder,      // a folder, not a file
  Unreadable,    // cannot be opened for reading
  NotRecording,  // no "AVDB" header, or its stream headers are damaged
  BadVersion,    // the header's version is not 0x04......
  BadStamp,      // the header's stamp names no date
};

// Reads the header, the stream headers and the first and last frame record
// of the file at `path`. Ok, or why it is no recording that can be read.
IdentifyStatus IdentifyRecording(const std::string& path, RecordingIdentity& out);
// A sentence for the user, naming the path.
std::string DescribeIdentifyStatus(IdentifyStatus status, const std::string& path);

// Both values when the name and the stamps disagree, saying that the stamps
// are used; empty when they agree.
std::string DescribeNameDisagreement(const RecordingIdentity& id);

// Opens the identified recording in `reader` for a walk over its frames.
// keepHourLog: when the archive layout reaches the file, open it as the
// recorder software does (by root, camera and hour, with its hour log,
// written when missing). Otherwise, and always without keepHourLog, the
// named file itself is opened read-only: no other hour is switched to, and
// no hour log is read or written.
bool OpenIdentifiedRecording(CRecordingFile& reader, const RecordingIdentity& id, bool keepHourLog);

}  // namespace rvf
