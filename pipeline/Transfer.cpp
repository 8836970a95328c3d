#include "pipeline/Transfer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "pipeline/ColorTables.h"
#include "platform/gdi/Gdi.h"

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

CTransferDriver::CTransferDriver(ITransferHost& host)
    : m_host(host),
      m_pPicture(new win::BYTE[kPictureBytes]()),
      m_pFrameData(new win::BYTE[kFrameDataBytes]()) {
  // The writer's own messages (conditions that should never happen) go to
  // the front end like the driver's.
  m_writer.SetMessageBox([this](const char* text) { m_host.ShowMessage(text); });
}

CTransferDriver::~CTransferDriver() { m_decoder.Release(); }

void CTransferDriver::FreeBuffers() {
  if (m_bBusy) return;
  m_pPicture.reset();
  m_pFrameData.reset();
}

void CTransferDriver::SetCompressorIndex(int index) { m_writer.m_nCompressorIndex = index; }

TransferResult CTransferDriver::OnTransferStart(const std::string& recordingPath,
                                                const std::string& aviPath) {
  // Re-entry from the host's event loop would start a second transfer on the
  // same reader and writer: ignore it.
  if (m_bBusy) return TransferResult{};
  BusyScope busy(m_bBusy);
  return Run(recordingPath, aviPath);
}

TransferResult CTransferDriver::Run(const std::string& recordingPath, const std::string& aviPath) {
  TransferResult result;
  if (!m_pPicture) m_pPicture.reset(new win::BYTE[kPictureBytes]());
  if (!m_pFrameData) m_pFrameData.reset(new win::BYTE[kFrameDataBytes]());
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

  rvf::FrameRecord record{};
  if (!m_reader.ReadFirstFrame(&record, m_pFrameData.get(), kFrameDataBytes)) return recordingError();
  // A first frame the picture buffers cannot hold would make every later
  // copy run past them.
  if (!IsSupportedFrameSize(record.width, record.height)) return recordingError();

  result.frameCount = static_cast<int>(std::min<win::DWORD>(m_reader.GetFrameCount(hour), INT_MAX));
  m_host.SetProgressRange(0, result.frameCount);
  m_host.SetProgressStep(1);
  m_host.SetProgressPos(0);

  m_caption.m_nWidth = record.width;
  m_caption.m_nHeight = record.height;
  m_bih = win::BITMAPINFOHEADER{};
  m_bih.biSize = sizeof(win::BITMAPINFOHEADER);
  m_bih.biWidth = record.width;
  m_bih.biHeight = record.width == 640 ? 480 : 240;
  m_bih.biPlanes = 1;
  m_bih.biBitCount = 16;
  m_bih.biCompression = win::BI_RGB;
  m_bih.biSizeImage = static_cast<win::DWORD>(((24 * m_bih.biWidth + 7) / 8) * m_bih.biHeight);
  m_bih.biXPelsPerMeter = 120;
  m_bih.biYPelsPerMeter = 120;

  // The writer is opened with the picture's own size, 480 lines for 640-wide
  // frames: it hands width x height x 3 bytes of every frame on, and the
  // compressor takes the whole 16-bit picture the stream's format describes
  // out of them. With the record's 240 lines that would be 460,800 bytes
  // against a 614,400-byte picture, and every frame would be refused.
  m_writer.SetFinalRate(m_options.playbackRate);
  const int openResult = m_writer.Open(aviPath.c_str(), 3, 6750, m_caption.m_nWidth,
                                       m_bih.biHeight, 300, &m_bih);
  const size_t writerFrameBytes = static_cast<size_t>(m_caption.m_nWidth) * m_bih.biHeight * 3;
  if (openResult != 0) {
    m_host.ShowMessage(kMsgCodecError);
    result.status = TransferStatus::CodecError;
    result.writerOpenError = openResult;
  } else {
    result.status = TransferStatus::Completed;
    result.files.push_back(m_writer.FileName());
  }

  std::error_code sizeError;
  const std::uintmax_t fileBytes = std::filesystem::file_size(m_reader.FilePath(), sizeError);
  const std::uintmax_t maxFrames = sizeError ? UINT32_MAX : fileBytes / rvf::kFrameRecordSize;
  std::uintmax_t walked = 0;

  m_bRunning = 1;
  if (record.chunk.sequence != -1) {
    while (openResult == 0 && m_bRunning) {
      m_host.PumpOneMessage();
      m_caption.m_nWidth = record.width;
      m_caption.m_nHeight = record.height;

      // Caption text: a frame without text clears the lines; a chunk of
      // another kind than "TEXT" keeps the lines of the frame before.
      rvf::TextRecord text{};
      std::string textString;
      m_reader.ReadFrameText(record, &text, &textString);
      if (text.chunk.tag != 0 && text.chunk.tag != rvf::kTagText) {
        // keep the previous lines
      } else if (textString.empty() || text.chunk.sequence == -1) {
        m_caption.m_textLines.clear();
      } else {
        m_caption.m_textColor = text.textColor;
        m_caption.SetTextLines(text.lineBase, textString);
      }

      std::string undecodableReason;
      const bool decoded = DecodePicture(record, &undecodableReason);
      if (decoded) {
        if (m_caption.m_nWidth == 640) DoubleLines(m_pPicture.get(), m_bih.biBitCount);
      } else {
        ++result.decodeFailures;
      }
      m_bih.biCompression = win::BI_RGB;
      m_bih.biSizeImage = static_cast<win::DWORD>(((m_bih.biBitCount * m_caption.m_nWidth + 7) / 8) *
                                                  m_caption.m_nHeight);

      {
        gdi::MemoryDC dc;
        const size_t frameSize =
            static_cast<size_t>(m_bih.biBitCount) * m_bih.biHeight * m_bih.biWidth / 8;
        gdi::DibSection dib(dc, m_bih);
        gdi::SelectedBitmap selected(dc, dib);
        if (dib.bits() == nullptr) {
          result.closeError = m_writer.Close();
          result.status = TransferStatus::PictureError;
          return result;
        }
        std::memcpy(dib.bits(), m_pPicture.get(), frameSize);

        platform::TimeValue frameTime = m_reader.GetFrameTime(record);
        DrawCaption(dc, m_nCamera, frameTime, 0xFFFFFF);
        m_caption.DrawTextLines(dc);

        // Rows are read back padded to 4 bytes, and the writer reads its own
        // frame length, which for 16-bit pictures may be the longer one.
        const size_t readBackBytes =
            std::max<size_t>(win::DibStride(m_bih.biWidth, m_bih.biBitCount) * m_bih.biHeight,
                             writerFrameBytes);
        // One buffer for the whole transfer: a fresh 900 KB block for every
        // frame would cost more than drawing the caption.
        if (m_readBack.size() < readBackBytes) m_readBack.resize(readBackBytes);
        win::BYTE* readBack = m_readBack.data();
        int lines = gdi::GetDIBits(dc, dib, 0, static_cast<win::UINT>(m_bih.biHeight), readBack,
                                   &m_bih, gdi::DIB_RGB_COLORS);
        const int outputFrame = lines == m_bih.biHeight ? result.framesWritten + result.writeFailures : -1;
        if (!decoded)
          result.undecodable.push_back({outputFrame, rvf::RecordedTimeOf(record), undecodableReason});
        if (lines == m_bih.biHeight) {
          int written = m_writer.WriteFrame(readBack, false);
          if (written == 0) {
            ++result.framesWritten;
          } else if (result.writeFailures++ == 0) {
            result.firstWriteError = written;
          }
          // A roll-over goes on in a new file.
          if (m_writer.State() != WRITER_CLOSED && result.files.back() != m_writer.FileName())
            result.files.push_back(m_writer.FileName());
          m_host.StepProgress();
        } else {
          ++result.framesSkipped;
        }
      }

      m_host.PauseBetweenFrames();
      rvf::FrameRecord next = m_reader.ReadNextFrame(m_pFrameData.get(), kFrameDataBytes, record, 1);
      // The recorder only appends, so frames lie at rising offsets, and a
      // file holds no more frames than 68-byte records fit in it. A damaged
      // index that leads back would make the walk endless: it ends there.
      if (next.chunk.offset <= record.chunk.offset || ++walked >= maxFrames) next.chunk.sequence = -1;
      record = next;
      if (record.chunk.sequence == -1) break;
    }
    if (openResult == 0 && !m_bRunning && record.chunk.sequence != -1)
      result.status = TransferStatus::Stopped;
  }
  result.closeError = m_writer.Close();
  return result;
}

bool CTransferDriver::DecodePicture(const rvf::FrameRecord& record, std::string* reason) {
  auto fail = [&](std::string why) {
    *reason = std::move(why);
    return false;
  };
  const std::string codec = CodecName(record.codec);
  if (!IsSupportedFrameSize(record.width, record.height))
    return fail("its size " + std::to_string(record.width) + "x" + std::to_string(record.height) +
                " does not fit the picture (at most 640x480)");
  // The decoder's results share numbers with the codec library's: whether a
  // decoder was had at all is told from its slot.
  auto decodeFailure = [&](int status) {
    const bool jpeg = record.codec == rvf::kCodecMJPG || record.codec == rvf::kCodecJpeg201;
    const bool mpeg4 = record.codec == rvf::kCodecMP42;
    if (!jpeg && !mpeg4) return fail("unknown codec " + codec);
    if ((jpeg ? m_decoder.JpegDecoder() : m_decoder.Mpeg4Decoder()) == nullptr)
      return fail("no " + codec + " decoder: the codec library has none (engine library missing?)");
    if (status == kDecodeNotInGroup) return fail("it is not among the frames of its group (damaged index or group)");
    return fail("the " + codec + " decoder could not decode its data (status " + std::to_string(status) +
                "): damaged frame data or a damaged group");
  };
  const unsigned pixels = static_cast<unsigned>(record.width) * record.height;
  std::span<win::BYTE> picture(m_pPicture.get(), kPictureBytes);
  std::span<win::WORD> picture16(reinterpret_cast<win::WORD*>(m_pPicture.get()), kPictureBytes / 2);
  int status;
  if (record.codec == rvf::kCodecMJPG) {
    // YUY2 into the work buffer, then 24-bit, then 16-bit 5-5-5.
    status = m_decoder.Decode(m_pFrameData.get(), g_yuyvPicture, &record, &m_reader, &m_bih);
    if (status != 0) return decodeFailure(status);
    if (!g_colorTables.YuyvToBgr24(std::span<const win::BYTE>(g_yuyvPicture),
                                   std::span<win::BYTE>(g_bgrPicture), record.width, record.height))
      return fail("its picture could not be converted to RGB");
    if (!Bgr24ToRgb16(std::span<const win::BYTE>(g_bgrPicture), picture16, pixels))
      return fail("its picture could not be converted to RGB");
  } else if (record.codec == rvf::kCodecJpeg201) {
    // Code 201 frames decode to 24 bits while the stream holds 16-bit
    // pictures: decode into the work buffer and pack to 5-5-5, so that every
    // frame matches the stream's format.
    status = m_decoder.Decode(m_pFrameData.get(), g_bgrPicture, &record, &m_reader, &m_bih,
                              sizeof g_bgrPicture);
    m_bih.biBitCount = 16;
    if (status != 0) return decodeFailure(status);
    if (!Bgr24ToRgb16(std::span<const win::BYTE>(g_bgrPicture), picture16, pixels))
      return fail("its picture could not be converted to RGB");
  } else {
    status = m_decoder.Decode(m_pFrameData.get(), picture.data(), &record, &m_reader, &m_bih,
                              picture.size());
    if (status != 0) return decodeFailure(status);
  }
  m_bih.biBitCount = 16;
  return true;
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
