// The transfer driver: converts one hour recording of one camera into one
// AVI file, frame by frame: decode, caption, read back, compress, append.
//
// Front ends (the dialog, the command line) hold no conversion logic: they
// implement ITransferHost and call CTransferDriver::OnTransferStart. All of
// it runs on the caller's thread; between frames the driver gives the host
// one pass of its event loop, which is where a Stop arrives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/RecordingFile.h"
#include "archive/RecordingIdentity.h"
#include "pipeline/AviWriter.h"
#include "pipeline/Caption.h"
#include "pipeline/DecodeStage.h"
#include "pipeline/Pipeline.h"
#include "platform/time/Time.h"
#include "platform/wintypes.h"

// What the driver needs from its front end. Every call comes from the
// thread that called OnTransferStart.
class ITransferHost {
 public:
  virtual ~ITransferHost() = default;

  // A message for the user (the driver's three literal texts); the dialog
  // shows a modal box with an OK button and returns when it is closed.
  virtual void ShowMessage(const char* text) = 0;

  // The progress bar: range 0..high (the recording's frame count), step 1,
  // position 0 at the start; StepProgress once per frame handed to the
  // writer.
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgressStep(int step) = 0;
  virtual void SetProgressPos(int pos) = 0;
  virtual void StepProgress() = 0;

  // Once at the top of every frame: retrieve and dispatch at most one
  // pending event of the front end. A Stop request is handled here by
  // calling CTransferDriver::OnStop; a nested OnTransferStart is ignored.
  virtual void PumpOneMessage() = 0;

  // Once after every frame. The dialog sleeps 1 ms here to leave its window
  // some air; the command line has no window and returns at once.
  virtual void PauseBetweenFrames() = 0;
};

// How a transfer ended.
enum class TransferStatus {
  Completed,       // the last frame was reached
  Stopped,         // OnStop ended it after the current frame; the file is complete
  Busy,            // a transfer was already running: this start was ignored
  NoRecording,     // no recording path: "Please select the RVF file first!"
  RecordingError,  // the recording could not be opened or read: "Rvf file error !!"
  CodecError,      // the AVI writer could not be opened: "This computer doesn't support the CODEC!"
  PictureError,    // a frame's DIB section could not be made: ended without a message
};

// A frame that could not be decoded. It is still written, showing the
// picture before it (black for the first frame).
struct UndecodableFrame {
  int outputFrame = -1;        // its place in the output, 0 = the first frame written; -1 = not written
  rvf::RecordedTime recorded;  // the frame's recorded time
  std::string reason;          // why, for the user
};

// How a transfer opens its recording and paces its output. The defaults
// are the dialog's behaviour.
struct TransferOptions {
  // A recording that its archive layout reaches is opened as the recorder
  // software does, with its hour log (written when missing). false: the
  // named file alone, read-only, and no hour log (the command line).
  bool keepHourLog = true;
  // dwRate over dwScale 100 written into the finished file: 600 plays at
  // 6 frames per second.
  std::uint32_t playbackRate = 600;
};

struct TransferResult {
  TransferStatus status = TransferStatus::Busy;
  // The file converted (the named file itself) and the camera and hour
  // used; identifyStatus says why a RecordingError could not read it.
  rvf::IdentifyStatus identifyStatus = rvf::IdentifyStatus::Ok;
  rvf::RecordingIdentity identity;
  // Every frame that did not decode, in order (decodeFailures of them).
  std::vector<UndecodableFrame> undecodable;
  int frameCount = 0;       // the recording's frame count (the progress range)
  int framesWritten = 0;    // frames the writer accepted
  int writeFailures = 0;    // frames the writer reported an error for (not in the file)
  int firstWriteError = 0;  // the writer's code for the first of them
  int decodeFailures = 0;   // frames that did not decode: the picture before them was repeated
  int framesSkipped = 0;    // frames whose picture could not be read back (not written)
  int writerOpenError = 0;  // the writer's Open code when status is CodecError
  int closeError = 0;       // the writer's Close code: the file's end did not reach the disk
  // The files written: the output path, and more when the writer rolled
  // over to a new file after its time limit.
  std::vector<std::string> files;

  // The transfer ran to its end (or to a Stop) and the file holds every
  // frame handed to the writer.
  bool Succeeded() const {
    return (status == TransferStatus::Completed || status == TransferStatus::Stopped) &&
           writeFailures == 0 && closeError == 0;
  }
};

// The three messages of a transfer.
inline constexpr char kMsgSelectRecording[] = "Please select the RVF file first!";
inline constexpr char kMsgRecordingError[] = "Rvf file error !!";
inline constexpr char kMsgCodecError[] = "This computer doesn't support the CODEC!";

// 2 when the machine has two processor cores or more, else 1.
int DefaultTransferThreads();

class CTransferDriver {
 public:
  explicit CTransferDriver(ITransferHost& host);
  ~CTransferDriver();
  CTransferDriver(const CTransferDriver&) = delete;
  CTransferDriver& operator=(const CTransferDriver&) = delete;

  // Converts the recording at recordingPath into aviPath. The named file is
  // the one converted, with the camera and hour of its own chunk stamps;
  // when its name says otherwise the host is told both. When the archive
  // layout (…/CameraN/YYYYMMDD/YYYYMMDDHH_NN.rvf) reaches that very file it
  // is opened through the archive, with its hour log (see TransferOptions).
  // Called while a transfer runs (from the host's event loop) it does
  // nothing and returns Busy.
  TransferResult OnTransferStart(const std::string& recordingPath, const std::string& aviPath);

  // Ends a running transfer after its current frame; the file is closed
  // normally. Harmless when none runs.
  void OnStop() { m_bRunning = 0; }
  bool IsTransferring() const { return m_bBusy; }

  // Frees the picture work buffers (the dialog does so at "OK" and
  // "Cancel"); a later start allocates them again. Ignored while a transfer
  // runs, so a running transfer never loses them.
  void FreeBuffers();

  // 0 = Indeo ("INDEO_v51"), 1 = MPEG-4 ("MS_MEPG4_v3"); takes effect at
  // the next start.
  void SetCompressorIndex(int index);
  // Takes effect at the next start.
  void SetOptions(const TransferOptions& options) { m_options = options; }

  // Threads a transfer runs on: 1 does everything on the calling thread; 2
  // reads, decodes and captions on one thread and compresses and writes on
  // another, while the calling thread keeps the host's event loop and
  // progress going. The same bytes either way. Takes effect at the next
  // start; the default is DefaultTransferThreads().
  void SetThreads(int threads) { m_nThreads = threads < 1 ? 1 : threads; }
  int Threads() const { return m_nThreads; }

  // The caption text state, kept from one transfer to the next.
  const CCaptionOverlay& Caption() const { return m_caption; }

 private:
  TransferResult Run(const std::string& recordingPath, const std::string& aviPath);
  // The writer's messages: shown at once on the host's thread, kept for the
  // host's next pass when they come from the writing thread.
  void WriterMessage(const char* text);
  void ShowWriterMessages();

  ITransferHost& m_host;
  rvf::CRecordingFile m_reader;
  CAviWriter m_writer;
  CDecodeStage m_decoder;        // the decoder adapter with its picture work buffers
  win::BITMAPINFOHEADER m_bih{};  // the stream's picture, fixed by the first frame
  int m_nCamera = 0;
  volatile int m_bRunning = 1;
  bool m_bBusy = false;
  CCaptionOverlay m_caption;  // with m_nWidth and m_nHeight of the current frame
  TransferOptions m_options;
  int m_nThreads = DefaultTransferThreads();
  std::thread::id m_hostThread;           // the thread that calls the host
  std::mutex m_messageMutex;
  std::vector<std::string> m_writerMessages;  // from the writing thread, not yet shown
};

// --- Path rules of a transfer.

// Why a frame could not be decoded, for the user: from the decode stage's
// status, the frame, and whether the adapter got a decoder for it at all.
std::string DescribeDecodeFailure(const SourceFrame& frame, int status, const CFrameDecoder& adapter);
// The same with what the adapter had when the frame was decoded: the frame
// is described on the host's thread, possibly while the next ones decode.
std::string DescribeDecodeFailure(const SourceFrame& frame, int status, bool decoderPresent);

// Sentences for the user about a transfer's undecodable frames: a header
// line "converted with N undecodable frames" and one line per frame (output
// frame, recorded time, reason), at most maxLines of them followed by how
// many more there are; maxLines 0 lists them all.
std::vector<std::string> DescribeUndecodable(const TransferResult& result, std::size_t maxLines = 0);

// The hour the leading digits YYYYMMDDHH of a file name give; the current
// time when they do not hold a date after 2000.
platform::TimeValue ParseFileHour(const std::string& fileName);
// The folder that holds the camera folders: three levels above the file,
// with its trailing separator. An empty path stays empty; a path of fewer
// levels gives what is left (possibly empty).
std::string GetArchiveRoot(const std::string& path);
// The camera number: the two characters in front of the four-character
// extension; 0 when the path is shorter.
int CameraFromPath(const std::string& path);
// The part after the last separator (the whole path when it has none).
std::string FileNameOfPath(const std::string& path);
// The output path the dialog proposes: the path cut after its last "." and
// followed by "avi" (just "avi" for a path without any ".").
std::string DefaultAviPath(const std::string& recordingPath);
