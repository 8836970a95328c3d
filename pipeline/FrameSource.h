// The first stage of the frame pipeline: walks one open recording over a
// range of its frames, in the order of its index, and hands out each frame's
// record, compressed data, caption text and recorded time.
//
// The walk never follows a link that leads back (frames lie at rising
// offsets: the recorder only appends) and takes no more steps than 68-byte
// records fit in the file, so a damaged index ends it instead of looping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/RecordingFile.h"
#include "platform/time/Time.h"
#include "platform/wintypes.h"

// What a frame's caption chunk says about the caption text lines.
enum class CaptionText : std::uint8_t {
  Clear,  // no text: the lines are emptied
  Keep,   // a chunk of another kind than "TEXT": the lines of the frame before stay
  Set,    // new lines
};

struct SourceFrame {
  std::uint64_t index = 0;  // position in the recording's walk, 0 = its first frame
  rvf::FrameRecord record{};
  std::vector<win::BYTE> data;  // the compressed data as stored
  bool dataRead = false;        // false: the data could not be read (it lies past the file's end)
  CaptionText caption = CaptionText::Clear;
  rvf::TextRecord text{};       // the caption record when caption is Set
  std::string textString;
  platform::TimeValue time = 0;  // recorded local time: hour from the stamp, minute and second from the clock
  int millisecond = 0;

  // Recorded time in milliseconds since 1970 (local calendar time).
  std::int64_t TimeMs() const { return std::int64_t{time} * 1000 + millisecond; }
};

class CFrameSource {
 public:
  // Opens a reader on the recording this source walks; used for the
  // decoder's own reader, so that replaying a group never moves the walk.
  using Opener = std::function<bool(rvf::CRecordingFile&)>;

  // The walk is the caller's open reader. When `endAtUnreadableData` is set,
  // a frame whose data cannot be read ends the walk as the reader's own
  // walk does; otherwise the frame is handed out with dataRead false.
  CFrameSource(rvf::CRecordingFile& reader, Opener opener, bool endAtUnreadableData);
  ~CFrameSource();
  CFrameSource(const CFrameSource&) = delete;
  CFrameSource& operator=(const CFrameSource&) = delete;

  // Positions at frame `first` of the walk and reads it into `frame`; stops
  // the walk after frame `end` - 1 (UINT64_MAX: the recording's last).
  // False when the recording has no such frame or the first frame cannot be
  // read.
  bool Start(SourceFrame& frame, std::uint64_t first = 0, std::uint64_t end = UINT64_MAX);
  // The next frame of the range into `frame`; false at the end.
  bool Next(SourceFrame& frame);

  // The reader the decoder replays groups with: a second reader on the same
  // recording, opened on first use. Null when it cannot be opened.
  rvf::CRecordingFile* GroupReader();

  rvf::CRecordingFile& Reader() { return m_reader; }
  // Data buffer capacity: a frame's data larger than this is unreadable.
  static constexpr std::size_t kMaxFrameData = 230400;

 private:
  bool Fill(SourceFrame& frame, const rvf::FrameRecord& record, bool dataRead);
  bool StepTo(const rvf::FrameRecord& current, rvf::FrameRecord& next, bool& dataRead);

  rvf::CRecordingFile& m_reader;
  Opener m_opener;
  bool m_endAtUnreadableData;
  std::unique_ptr<rvf::CRecordingFile> m_groupReader;
  bool m_groupReaderTried = false;
  std::vector<win::BYTE> m_buffer;
  rvf::FrameRecord m_current{};
  std::uint64_t m_index = 0;
  std::uint64_t m_end = UINT64_MAX;
  std::uint64_t m_maxSteps = 0;
  bool m_done = true;
};
