#include "pipeline/Transfer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "pipeline/ColorTables.h"
#include "pipeline/sinks/AviSink.h"

namespace {

constexpr char kSeparator = rvf::kPathSeparator;

// The largest picture the decode path holds: the MJPG work buffers take
// 204,800 pixels, the picture buffer 640 x 480 x 3 bytes.
constexpr int kMaxPixels = static_cast<int>(kMjpgWorkBytes / 3);
constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;

bool IsSupportedFrameSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxWidth && height <= kMaxHeight &&
         width * height <= kMaxPixels;
}

// The name of a frame record's codec, for messages.
std::string CodecName(std::uint32_t codec) {
  if (codec == rvf::kCodecMJPG) return "MJPG";
  if (codec == rvf::kCodecMP42) return "MP42";
  if (codec == rvf::kCodecJpeg201) return "201";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", codec);
  return hex;
}

// Clears the busy flag however a transfer ends.
struct BusyScope {
  bool& busy;
  explicit BusyScope(bool& b) : busy(b) { busy = true; }
  ~BusyScope() { busy = false; }
};

}  // namespace

// --- Path rules

std::string FileNameOfPath(const std::string& path) {
  size_t slash = path.rfind(kSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CameraFromPath(const std::string& path) {
  if (path.size() < 6) return 0;
  char digits[3] = {path[path.size() - 6], path[path.size() - 5], '\0'};
  return std::atoi(digits);
}

platform::TimeValue ParseFileHour(const std::string& fileName) {
  // The leading digits as one unsigned 32-bit number, saturating as strtoul
  // does on a 32-bit system.
  unsigned long long n = 0;
  for (char c : fileName) {
    if (c < '0' || c > '9') break;
    n = std::min<unsigned long long>(n * 10 + static_cast<unsigned>(c - '0'), UINT_MAX);
  }
  unsigned year = static_cast<unsigned>(n / 1000000);
  unsigned month = static_cast<unsigned>((n / 10000) % 100);
  unsigned day = static_cast<unsigned>((n / 100) % 100);
  unsigned hour = static_cast<unsigned>(n % 100);
  if (year > 2000 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    platform::TimeValue t = platform::MakeLocalTime(static_cast<int>(year), static_cast<int>(month),
                                                    static_cast<int>(day), static_cast<int>(hour), 0, 0);
    if (t != 0) return t;
  }
  return platform::Now();
}

std::string GetArchiveRoot(const std::string& path) {
  if (path.empty()) return path;
  // Left(n) of the whole path for n = index of the last separator in each
  // shorter prefix: drop the file name, the day folder, the camera folder.
  auto left = [&](long long n) { return n <= 0 ? std::string() : path.substr(0, static_cast<size_t>(n)); };
  auto lastSeparator = [](const std::string& s) -> long long {
    size_t i = s.rfind(kSeparator);
    return i == std::string::npos ? -1 : static_cast<long long>(i);
  };
  std::string s1 = left(static_cast<long long>(path.size()) - 1);
  std::string s2 = left(lastSeparator(s1));
  std::string s3 = left(lastSeparator(s2));
  return left(lastSeparator(s3) + 1);
}

std::string DefaultAviPath(const std::string& recordingPath) {
  size_t dot = recordingPath.rfind('.');
  return (dot == std::string::npos ? std::string() : recordingPath.substr(0, dot + 1)) + "avi";
}

// --- Driver

CTransferDriver::CTransferDriver(ITransferHost& host) : m_host(host) {
  // The writer's own messages (conditions that should never happen) go to
  // the front end like the driver's.
  m_hostThread = std::this_thread::get_id();
  m_writer.SetMessageBox([this](const char* text) { WriterMessage(text); });
}

CTransferDriver::~CTransferDriver() { m_decoder.Release(); }

void CTransferDriver::FreeBuffers() {
  if (m_bBusy) return;
  m_decoder.FreeBuffers();
}

void CTransferDriver::SetCompressorIndex(int index) { m_writer.m_nCompressorIndex = index; }

int DefaultTransferThreads() { return std::thread::hardware_concurrency() >= 2 ? 2 : 1; }

void CTransferDriver::WriterMessage(const char* text) {
  // The host's message box belongs to its own thread (the dialog's window).
  if (std::this_thread::get_id() == m_hostThread) {
    m_host.ShowMessage(text);
    return;
  }
  std::lock_guard lock(m_messageMutex);
  m_writerMessages.emplace_back(text);
}

void CTransferDriver::ShowWriterMessages() {
  std::vector<std::string> messages;
  {
    std::lock_guard lock(m_messageMutex);
    messages.swap(m_writerMessages);
  }
  for (const std::string& text : messages) m_host.ShowMessage(text.c_str());
}

TransferResult CTransferDriver::OnTransferStart(const std::string& recordingPath,
                                                const std::string& aviPath) {
  // Re-entry from the host's event loop would start a second transfer on the
  // same reader and writer: ignore it.
  if (m_bBusy) return TransferResult{};
  BusyScope busy(m_bBusy);
  m_hostThread = std::this_thread::get_id();
  return Run(recordingPath, aviPath);
}

namespace {

// The dialog's side of a pipeline run: the Stop flag at the top of every
// pass, one event-loop pass per frame, the progress bar stepped for every
// frame handed to the writer, and the pause between frames. On two threads
// the dialog's loop is this thread's own: one event-loop pass and one pause
// per pass, which wait for nobody, and a step for every frame written.
// Every frame that did not decode is listed with its place in the output.
class TransferPipelineHost : public IPipelineHost {
 public:
  TransferPipelineHost(ITransferHost& host, volatile int& running, bool ownLoop,
                       std::function<void()> messages, std::vector<UndecodableFrame>& undecodable)
      : m_host(host), m_running(running), m_ownLoop(ownLoop), m_messages(std::move(messages)),
        m_undecodable(undecodable) {}
  bool KeepRunning() override { return m_running != 0; }
  void BeginFrame() override {
    m_messages();
    m_host.PumpOneMessage();
    if (m_ownLoop) m_host.PauseBetweenFrames();
  }
  void EndFrame(const PipelineFrame& frame) override {
    const int outputFrame = frame.pictureReady ? m_handed++ : -1;
    if (frame.status == FrameStatus::Undecodable)
      m_undecodable.push_back({outputFrame, rvf::RecordedTime{frame.source.time, frame.source.millisecond},
                               DescribeDecodeFailure(frame.source, frame.decodeStatus, frame.decoderPresent)});
    if (frame.pictureReady) m_host.StepProgress();
    if (!m_ownLoop) m_host.PauseBetweenFrames();
  }

 private:
  ITransferHost& m_host;
  volatile int& m_running;
  bool m_ownLoop;
  std::function<void()> m_messages;
  std::vector<UndecodableFrame>& m_undecodable;
  int m_handed = 0;  // frames handed to the writer so far
};

}  // namespace

TransferResult CTransferDriver::Run(const std::string& recordingPath, const std::string& aviPath) {
  TransferResult result;
  if (recordingPath.empty()) {
    m_host.ShowMessage(kMsgSelectRecording);
    result.status = TransferStatus::NoRecording;
    return result;
  }
  auto recordingError = [&] {
    m_host.ShowMessage(kMsgRecordingError);
    result.status = TransferStatus::RecordingError;
    return result;
  };

  // Which file: the named one, with the camera and hour of its own stamps.
  // The name may say otherwise (a renamed copy): the user is told both.
  result.identifyStatus = rvf::IdentifyRecording(recordingPath, result.identity);
  if (result.identifyStatus != rvf::IdentifyStatus::Ok) return recordingError();
  const rvf::RecordingIdentity& id = result.identity;
  if (const std::string notice = rvf::DescribeNameDisagreement(id); !notice.empty())
    m_host.ShowMessage(notice.c_str());
  m_nCamera = id.camera;
  const platform::TimeValue hour = id.hour;
  rvf::OpenIdentifiedRecording(m_reader, id, m_options.keepHourLog);

  // The decoder replays groups with a reader of its own on the same file
  // (read-only, no hour log), so the walk is never moved under the driver.
  CFrameSource source(
      m_reader, [path = id.path](rvf::CRecordingFile& reader) { return reader.OpenFile(path) != 0; },
      /*endAtUnreadableData=*/true);
  SourceFrame first;
  if (!source.Start(first)) return recordingError();
  const rvf::FrameRecord& record = first.record;
  // A first frame the picture buffers cannot hold would make every later
  // copy run past them.
  if (!IsSupportedFrameSize(record.width, record.height)) return recordingError();

  result.frameCount = static_cast<int>(std::min<win::DWORD>(m_reader.GetFrameCount(hour), INT_MAX));
  m_host.SetProgressRange(0, result.frameCount);
  m_host.SetProgressStep(1);
  m_host.SetProgressPos(0);

  // The stream's picture, fixed by the first frame: 16-bit 5-5-5, 480 lines
  // for 640-wide frames (stored as 240 and doubled), else 240.
  const int width = record.width;
  const int height = width == 640 ? 480 : 240;
  CCaptionStage caption(m_caption);
  caption.Begin(m_nCamera, width, height, PixelFormat::Rgb555);
  // Only the shape: the header describes the stream, no bytes are needed.
  Picture stream;
  stream.width = width;
  stream.height = height;
  stream.format = PixelFormat::Rgb555;
  stream.stride = win::DibStride(width, 16);
  m_bih = stream.Header();

  CAviSink avi(m_writer);
  m_writer.SetFinalRate(m_options.playbackRate);
  const int openResult = avi.Open(aviPath, m_bih, 300);
  if (openResult != 0) {
    m_host.ShowMessage(kMsgCodecError);
    result.status = TransferStatus::CodecError;
    result.writerOpenError = openResult;
    result.closeError = m_writer.Close();
    return result;
  }
  result.status = TransferStatus::Completed;

  CPipeline pipeline(source, &m_decoder, &caption);
  pipeline.AddSink(&avi);
  m_bRunning = 1;
  TransferPipelineHost host(m_host, m_bRunning, m_nThreads > 1, [this] { ShowWriterMessages(); },
                            result.undecodable);
  const PipelineEnd end = pipeline.Run(std::move(first), host, m_nThreads);
  ShowWriterMessages();

  result.framesWritten = avi.FramesWritten();
  result.writeFailures = avi.WriteFailures();
  result.firstWriteError = avi.FirstWriteError();
  result.decodeFailures = static_cast<int>(pipeline.Counts().undecodable);
  result.framesSkipped = static_cast<int>(pipeline.Counts().shortReads);
  result.files = avi.Files();
  if (end == PipelineEnd::NoPicture) result.status = TransferStatus::PictureError;
  if (end == PipelineEnd::Stopped) result.status = TransferStatus::Stopped;
  result.closeError = avi.Close();
  return result;
}

std::string DescribeDecodeFailure(const SourceFrame& frame, int status, const CFrameDecoder& adapter) {
  const rvf::FrameRecord& record = frame.record;
  const bool jpeg = record.codec == rvf::kCodecMJPG || record.codec == rvf::kCodecJpeg201;
  return DescribeDecodeFailure(frame, status,
                               (jpeg ? adapter.JpegDecoder() : adapter.Mpeg4Decoder()) != nullptr);
}

std::string DescribeDecodeFailure(const SourceFrame& frame, int status, bool decoderPresent) {
  const rvf::FrameRecord& record = frame.record;
  const std::string codec = CodecName(record.codec);
  const bool jpeg = record.codec == rvf::kCodecMJPG || record.codec == rvf::kCodecJpeg201;
  const bool mpeg4 = record.codec == rvf::kCodecMP42;
  if (!jpeg && !mpeg4) return "unknown codec " + codec;
  if (!IsSupportedFrameSize(record.width, record.height))
    return "its size " + std::to_string(record.width) + "x" + std::to_string(record.height) +
           " does not fit the picture (at most 640x480)";
  if (record.groupOffset == 0 && !frame.dataRead) return "its data could not be read";
  // The adapter's results share numbers with the codec library's: whether a
  // decoder was had at all is told from its slot.
  if (!decoderPresent)
    return "no " + codec + " decoder: the codec library has none (engine library missing?)";
  if (status == kDecodeNotInGroup) return "it is not among the frames of its group (damaged index or group)";
  return "the " + codec + " decoder could not decode its data (status " + std::to_string(status) +
         ": " + DecodeStatusText(status) + ")";
}

std::vector<std::string> DescribeUndecodable(const TransferResult& result, std::size_t maxLines) {
  std::vector<std::string> lines;
  const std::size_t n = result.undecodable.size();
  if (n == 0) return lines;
  lines.push_back("converted with " + std::to_string(n) + (n == 1 ? " undecodable frame" : " undecodable frames") +
                  "; each shows the picture before it:");
  const std::size_t shown = maxLines == 0 ? n : std::min(n, maxLines);
  for (std::size_t i = 0; i < shown; ++i) {
    const UndecodableFrame& f = result.undecodable[i];
    const std::string where =
        f.outputFrame >= 0 ? "frame " + std::to_string(f.outputFrame) : std::string("a frame not written");
    lines.push_back(where + " (recorded " + rvf::FormatRecordedTime(f.recorded) + "): " + f.reason);
  }
  if (shown < n) lines.push_back("and " + std::to_string(n - shown) + " more");
  return lines;
}
