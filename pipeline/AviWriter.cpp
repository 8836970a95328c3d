#include "pipeline/AviWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

using namespace avifile;

namespace {

constexpr char kSeparator = '/';

// Stream time scale; files are written at 30 frames per second (rate 3000)
// and patched to their playback rate (600: 6 per second) when they are closed.
constexpr int kRateScale = 100;
constexpr std::uint64_t kRateOffset = 132;  // dwRate of the first stream header
constexpr std::uint64_t kStrhOffset = 100;  // its chunk id
constexpr DWORD kKeyFrameEvery = 15;

bool IsFolder(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies `s` into a fixed buffer; false (buffer untouched) when it does not fit.
template <std::size_t N>
bool CopyFits(char (&dst)[N], const std::string& s) {
  if (s.size() >= N) return false;
  std::memcpy(dst, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

CAviWriter::CAviWriter()
    : m_nCompressorIndex(0),
      m_abIndeoState{},
      m_abMpeg4State{},
      m_nFrameWidth(0),
      m_nFrameHeight(0),
      m_szFolder{},
      m_nBytesPerPixel(0),
      m_nRateScale(kRateScale),
      m_szFileName{},
      m_tOpenTime(0),
      m_nState(WRITER_CLOSED),
      m_nSequence(0),
      m_nFramesWritten(0),
      m_nFrameSize(0),
      m_nMaxSeconds(0),
      m_pAVIFileInterface(nullptr),
      m_pStreamInterface(nullptr),
      m_pAviCompressedStream(nullptr),
      m_nQuality(0),
      m_bihFormat{},
      m_bCountSequence(false) {
  // Private state of the "iv50" compressor.
  const std::uint8_t indeoMagic[4] = {0x11, 0x81, 0x55, 0x26};
  std::memcpy(m_abIndeoState, indeoMagic, sizeof indeoMagic);
  m_abIndeoState[16] = 0x01;
  m_abIndeoState[28] = 0x01;
  // Private state of the "MP42" compressor.
  m_abMpeg4State[0] = 0x03;
  m_abMpeg4State[2] = 0x4D;  // 'M'
  m_abMpeg4State[3] = 0x53;  // 'S'
  const std::uint8_t mpeg4Tag[4] = {0x45, 0x9B, 0x64, 0x66};
  std::memcpy(m_abMpeg4State + 13, mpeg4Tag, sizeof mpeg4Tag);
  m_abMpeg4State[20] = 0x01;
  m_abMpeg4State[28] = 0x58;  // 7000
  m_abMpeg4State[29] = 0x1B;
  m_abMpeg4State[100] = 0x88;  // 5000
  m_abMpeg4State[101] = 0x13;
  AVIFileInit();
}

CAviWriter::~CAviWriter() {
  if (m_nState != WRITER_CLOSED) Close();
  AVIFileExit();
}

void CAviWriter::SetMessageBox(MessageBoxFunction messageBox) { m_messageBox = std::move(messageBox); }

void CAviWriter::ShowMessage(const char* text) {
  if (m_messageBox) {
    m_messageBox(text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

int CAviWriter::Open(const char* path, int bytesPerPixel, int quality, int width, int height,
                     int maxSeconds, const win::BITMAPINFOHEADER* format) {
  int result = OpenFile(path, bytesPerPixel, quality, width, height, maxSeconds, format);
  if (result != AVIW_OK) return result;
  // Roll-over continues beside this file: its folder, made absolute so a
  // later change of the current directory does not move the continuation.
  std::string folder(m_szFileName);
  std::size_t slash = folder.rfind(kSeparator);
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  char absolute[win::MAX_PATH];
  if (CopyFits(absolute, folder) && MakeFolderAbsolute(absolute) == AVIW_OK) {
    std::memcpy(m_szFolder, absolute, sizeof absolute);
  } else {
    CopyFits(m_szFolder, folder);  // always fits: the path did
  }
  m_nSequence = 0;
  m_bCountSequence = true;
  return AVIW_OK;
}

int CAviWriter::OpenFile(const char* path, int bytesPerPixel, int quality, int width, int height,
                         int maxSeconds, const win::BITMAPINFOHEADER* format) {
  // A path the writer cannot hold is refused before anything changes.
  if (path == nullptr || *path == '\0' || std::strlen(path) >= sizeof m_szFileName)
    return AVIW_E_NOPATH;
  // Busy opening or closing: refused; a file still open is closed first.
  if (m_nState == WRITER_CLOSING) return AVIW_E_CLOSING;
  if (m_nState == WRITER_OPENING) return AVIW_E_OPENING;
  if (m_nState == WRITER_OPEN || m_nState == WRITER_WRITING) Close();
  // Parameters; the frame size must fit the stream's byte count.
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0 || quality == 0 ||
      static_cast<long long>(width) * height * bytesPerPixel > INT_MAX) {
    m_nState = WRITER_CLOSED;
    return AVIW_E_PARAM;
  }
  const bool hasFormat = format != nullptr && format->biSize != 0;
  // Opening from here on: the sizes every frame must have.
  m_nState = WRITER_OPENING;
  m_nFrameWidth = width;
  m_nFrameHeight = height;
  m_nMaxSeconds = maxSeconds < 0 ? 0 : maxSeconds;
  m_nBytesPerPixel = bytesPerPixel;
  m_nQuality = quality;
  m_nFrameSize = height * width * bytesPerPixel;

  // A failed step releases what was made and, unlike AVIFile's own
  // behaviour, removes the file it created: a failed open leaves nothing.
  auto fail = [&](int code) {
    bool created = m_pAVIFileInterface != nullptr;
    ReleaseInterfaces();
    if (created) ::unlink(path);
    m_nState = WRITER_CLOSED;
    return code;
  };

  // The file.
  if (AVIFileOpenA(&m_pAVIFileInterface, path, OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK ||
      m_pAVIFileInterface == nullptr)
    return fail(AVIW_E_FILEOPEN);

  // The stream, written at 30 frames per second.
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = 0;
  info.dwScale = static_cast<DWORD>(m_nRateScale);
  info.dwRate = 30 * info.dwScale;
  info.dwSuggestedBufferSize = static_cast<DWORD>(m_nFrameSize);
  info.rcFrame = {0, 0, width, height};
  if (hasFormat) info.rcFrame = {0, 0, format->biWidth, format->biHeight};
  if (AVIFileCreateStreamA(m_pAVIFileInterface, &m_pStreamInterface, &info) != AVIERR_OK ||
      m_pStreamInterface == nullptr)
    return fail(AVIW_E_CREATESTREAM);

  // The compressed stream, with the compressor's private state.
  AVICOMPRESSOPTIONS options{};
  options.fccType = 0xCCCCCCCCu;  // not "vids": the stream's own type counts
  if (m_nCompressorIndex == 0) {
    options.fccHandler = win::MakeFourCC("iv50");
    options.lpParms = m_abIndeoState;
    options.cbParms = sizeof m_abIndeoState;
  } else {
    options.fccHandler = win::MakeFourCC("MP42");
    options.lpParms = m_abMpeg4State;
    options.cbParms = sizeof m_abMpeg4State;
  }
  options.dwKeyFrameEvery = kKeyFrameEvery;
  options.dwQuality = static_cast<DWORD>(quality);
  options.dwFlags = AVICOMPRESSF_KEYFRAMES;
  if (AVIMakeCompressedStream(&m_pAviCompressedStream, m_pStreamInterface, &options, nullptr) !=
          AVIERR_OK ||
      m_pAviCompressedStream == nullptr)
    return fail(AVIW_E_COMPRESSOR);

  // The format of the frames handed to WriteFrame.
  HRESULT hr;
  if (hasFormat) {
    hr = AVIStreamSetFormat(m_pAviCompressedStream, 0, format, static_cast<LONG>(format->biSize));
  } else {
    win::BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = width;
    bih.biHeight = height;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<win::WORD>(bytesPerPixel * 8);
    bih.biCompression = win::BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(m_nFrameSize);
    hr = AVIStreamSetFormat(m_pAviCompressedStream, 0, &bih, sizeof bih);
  }
  if (hr != AVIERR_OK) return fail(AVIW_E_FORMAT);

  // Open: frame count and the roll-over clock start now.
  m_nFramesWritten = 0;
  m_tOpenTime = platform::Now();
  std::strcpy(m_szFileName, path);  // length checked above
  // Roll-over reopens with this format. Without one, the writer's own is
  // rebuilt from the sizes; an older file's format must not carry over.
  if (hasFormat) {
    std::memcpy(&m_bihFormat, format, sizeof m_bihFormat);
  } else {
    m_bihFormat = win::BITMAPINFOHEADER{};
  }
  m_bCountSequence = false;
  m_nState = WRITER_OPEN;
  return AVIW_OK;
}

int CAviWriter::OpenInFolder(const char* folder, int width, int height, int bytesPerPixel,
                             int quality, int sequence, int maxSeconds, bool createFolder,
                             const win::BITMAPINFOHEADER* format) {
  // Busy opening or closing: refused; a file still open is closed first.
  if (m_nState == WRITER_CLOSING) return AVIW_E_CLOSING;
  if (m_nState == WRITER_OPENING) return AVIW_E_OPENING;
  if (m_nState == WRITER_OPEN || m_nState == WRITER_WRITING) Close();
  auto refuse = [this](int code) {
    m_nState = WRITER_CLOSED;
    return code;
  };
  // A folder name the writer cannot hold cannot be used.
  if (folder == nullptr) folder = "";
  if (std::strlen(folder) >= sizeof m_szFolder) return refuse(AVIW_E_FOLDERNAME);
  m_nState = WRITER_OPENING;
  if (folder != m_szFolder) std::strcpy(m_szFolder, folder);
  m_nSequence = sequence;
  m_bCountSequence = false;

  // The folder, made absolute and created with its parents.
  auto makeFolder = [this]() {
    if (MakeFolderAbsolute(m_szFolder) != AVIW_OK) return AVIW_E_FOLDERNAME;
    if (CreateFolderPath(m_szFolder) != AVIW_OK) return AVIW_E_FOLDER;
    return AVIW_OK;
  };
  if (createFolder) {
    if (int result = makeFolder(); result != AVIW_OK) return refuse(result);
  }

  // One reading of the clock for the folder and the file name.
  std::tm now{};
  if (!platform::LocalFields(platform::Now(), now)) return refuse(AVIW_E_FOLDER);
  const int yy = now.tm_year + 1900 - 2000, mo = now.tm_mon + 1, dd = now.tm_mday;

  // The date folder, directly under the folder (a missing separator at the
  // folder's end is supplied rather than gluing the names together).
  std::string day;
  auto makeDateFolder = [&]() {
    char name[48];
    std::snprintf(name, sizeof name, "%02d%02d%02d", yy, mo, dd);
    day = m_szFolder;
    if (!day.empty() && day.back() != kSeparator) day += kSeparator;
    day += name;
    ::mkdir(day.c_str(), 0777);
    return IsFolder(day.c_str());
  };
  if (!makeDateFolder()) {
    // The folder itself is gone (removed since, or never made): make it
    // once, then the date folder again.
    if (int result = makeFolder(); result != AVIW_OK) return refuse(result);
    if (!makeDateFolder()) return refuse(AVIW_E_FOLDER);
  }

  // The file name tells the opening time and the sequence number, e.g.
  // 030307/030307140509_01.avi.
  char name[128];
  std::snprintf(name, sizeof name, "%02d%02d%02d%02d%02d%02d_%02d.avi", yy, mo, dd, now.tm_hour,
                now.tm_min, now.tm_sec, sequence);
  std::string path = day + kSeparator + name;

  // OpenFile takes over from a closed writer.
  m_nState = WRITER_CLOSED;
  return OpenFile(path.c_str(), bytesPerPixel, quality, width, height, maxSeconds, format);
}

int CAviWriter::Reopen() {
  const bool counting = m_bCountSequence;
  const int sequence = counting ? m_nSequence + 1 : m_nSequence;
  win::BITMAPINFOHEADER format = m_bihFormat;
  int result = OpenInFolder(m_szFolder, m_nFrameWidth, m_nFrameHeight, m_nBytesPerPixel,
                            m_nQuality, sequence, m_nMaxSeconds, false, &format);
  if (result == AVIW_OK) m_bCountSequence = counting;
  return result;
}

int CAviWriter::WriteFrame(const void* bits, bool keyFrame) {
  // Only an open writer that is not busy takes a frame.
  if (m_nState == WRITER_CLOSED) return AVIW_E_NOTOPEN;
  if (m_nState == WRITER_OPENING) return AVIW_E_OPENING;
  if (m_nState == WRITER_CLOSING) return AVIW_E_CLOSING;
  if (m_nState == WRITER_WRITING) return AVIW_E_WRITING;
  // Roll-over: the frame becomes the first (key) frame of a new file.
  if (m_nMaxSeconds != 0 && platform::Now() - m_tOpenTime > m_nMaxSeconds) {
    if (int result = Reopen(); result != AVIW_OK) return result;
  }
  // The first frame of a file is a key frame.
  const bool key = m_nFramesWritten == 0 || keyFrame;
  if (bits == nullptr) return AVIW_E_NODATA;
  // Busy while the compressor and the file have the frame.
  m_nState = WRITER_WRITING;
  HRESULT hr = AVIStreamWrite(m_pAviCompressedStream, m_nFramesWritten, 1, bits, m_nFrameSize,
                              key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
  // Counted either way: the next frame keeps its place in time.
  ++m_nFramesWritten;
  m_nState = WRITER_OPEN;
  return hr != AVIERR_OK ? AVIW_E_WRITE : AVIW_OK;
}

int CAviWriter::Close() {
  // Closed already: nothing to do; busy opening or closing: refused.
  if (m_nState == WRITER_CLOSED) return AVIW_OK;
  if (m_nState == WRITER_CLOSING) return AVIW_E_CLOSING;
  if (m_nState == WRITER_OPENING) return AVIW_E_OPENING;
  // A write still under way gets about a second to end.
  for (int i = 0; i < 100 && m_nState == WRITER_WRITING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Releasing the interfaces finishes the file (headers and index).
  m_nState = WRITER_CLOSING;
  int result = ReleaseInterfaces();
  // A file without frames is not kept; a kept one gets its rate of 6
  // frames per second (written as 30).
  if (m_nFramesWritten == 0) {
    ::unlink(m_szFileName);
  } else if (int patched = PatchFrameRate(); patched != AVIW_OK) {
    result = patched;
  }
  m_szFileName[0] = '\0';
  m_nState = WRITER_CLOSED;
  return result;
}

int CAviWriter::ReleaseInterfaces() {
  int result = AVIW_OK;
  if (m_pAviCompressedStream != nullptr) {
    if (AVIStreamRelease(m_pAviCompressedStream) != 0)
      ShowMessage("AVIStreamRelease( m_pAviCompressedStream ) != 0 (不該發生的錯誤)");
    m_pAviCompressedStream = nullptr;
  }
  if (m_pStreamInterface != nullptr) {
    if (AVIStreamRelease(m_pStreamInterface) != 0)
      ShowMessage("AVIStreamRelease( m_pStreamInterface ) != 0 (不該發生的錯誤)");
    m_pStreamInterface = nullptr;
  }
  if (m_pAVIFileInterface != nullptr) {
    // Finish the file before the last release, which cannot carry an error.
    if (AVIFileFinish(m_pAVIFileInterface) != AVIERR_OK) result = AVIW_E_WRITE;
    if (AVIFileRelease(m_pAVIFileInterface) != 0)
      ShowMessage("AVIFileRelease( m_pAVIFileInterface ) != 0 (不該發生的錯誤)");
    m_pAVIFileInterface = nullptr;
  }
  return result;
}

int CAviWriter::PatchFrameRate() {
  int fd = ::open(m_szFileName, O_RDWR | O_CLOEXEC);
  // Frames were written, so the file must be there: one that is gone (its
  // folder removed while it was written) has lost every frame, and one that
  // cannot be opened would play at the wrong rate. Either way, say so.
  if (fd < 0) return AVIW_E_WRITE;
  int result = AVIW_OK;
  // Patch only the layout this writer made: "strh" where it belongs.
  char strh[4] = {};
  const std::uint8_t rate[4] = {static_cast<std::uint8_t>(m_nFinalRate), static_cast<std::uint8_t>(m_nFinalRate >> 8),
                                static_cast<std::uint8_t>(m_nFinalRate >> 16),
                                static_cast<std::uint8_t>(m_nFinalRate >> 24)};  // dwRate
  if (::pread(fd, strh, sizeof strh, kStrhOffset) != static_cast<ssize_t>(sizeof strh) ||
      std::memcmp(strh, "strh", 4) != 0 ||
      ::pwrite(fd, rate, sizeof rate, kRateOffset) != static_cast<ssize_t>(sizeof rate)) {
    result = AVIW_E_WRITE;
  }
  if (::close(fd) != 0) result = AVIW_E_WRITE;
  return result;
}

int CAviWriter::MakeFolderAbsolute(char* folder) {
  if (folder == nullptr) return AVIW_E_DRIVE;
  std::string result;
  if (folder[0] == kSeparator) {
    result = folder;
  } else {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return AVIW_E_DRIVE;
    result = cwd;
    if (result.empty() || result.back() != kSeparator) result += kSeparator;
    result += folder;
  }
  if (result.empty() || result.back() != kSeparator) result += kSeparator;
  if (result.size() >= static_cast<std::size_t>(win::MAX_PATH)) return AVIW_E_DRIVE;
  std::memcpy(folder, result.c_str(), result.size() + 1);
  return AVIW_OK;
}

int CAviWriter::CreateFolderPath(const char* folder) {
  if (folder == nullptr || std::strlen(folder) >= static_cast<std::size_t>(win::MAX_PATH))
    return AVIW_E_DRIVE;
  char path[win::MAX_PATH];
  std::strcpy(path, folder);
  if (MakeFolderAbsolute(path) != AVIW_OK) return AVIW_E_DRIVE;
  std::size_t n = std::strlen(path);
  if (n > 1 && path[n - 1] == kSeparator) path[n - 1] = '\0';
  // The first part is the root, which is not created; every further part
  // is appended and created in turn.
  std::string accumulated(1, kSeparator);
  const char* p = path + 1;
  while (*p != '\0') {
    const char* end = std::strchr(p, kSeparator);
    std::string part = end ? std::string(p, end) : std::string(p);
    p = end ? end + 1 : p + part.size();
    if (part.empty()) continue;
    accumulated += part;
    accumulated += kSeparator;
    ::mkdir(accumulated.c_str(), 0777);
    if (!IsFolder(accumulated.c_str())) return AVIW_E_FOLDER;
  }
  return IsFolder(path) ? AVIW_OK : AVIW_E_FOLDER;
}
