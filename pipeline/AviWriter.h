// The AVI writer: turns uncompressed DIB frames into an AVI file with one
// video stream, compressed on the fly by an installed video compressor
// through the AVIFile layer. One writer per dialog; opened once per
// conversion (or per roll-over file), closed at the end.
//
// Files are written at 30 frames per second and patched to 6 (dwRate 600
// over dwScale 100 at byte 132) when they are closed; a file that got no
// frame is deleted. With a time limit, the first frame handed over after
// the limit has passed starts a new file (roll-over) in a date folder.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/avifile/AviFile.h"
#include "platform/time/Time.h"
#include "platform/wintypes.h"

// Result codes (grouped by hundreds; callers tell zero from non-zero).
constexpr int AVIW_OK = 0;
constexpr int AVIW_E_NOTOPEN = 100;       // WriteFrame while closed
constexpr int AVIW_E_OPENING = 101;       // called while an open is in progress
constexpr int AVIW_E_CLOSING = 102;       // called while a close is in progress
constexpr int AVIW_E_WRITING = 105;       // WriteFrame while another write is in progress
constexpr int AVIW_E_WRITE = 200;         // the frame (or, from Close, the file's end) did not reach the disk
constexpr int AVIW_E_NODATA = 206;        // WriteFrame given no frame buffer
constexpr int AVIW_E_NOPATH = 302;        // Open given an empty path, or one longer than 255 characters
constexpr int AVIW_E_PARAM = 404;         // size or bytes per pixel not positive (or too large), or quality 0
constexpr int AVIW_E_FOLDER = 500;        // a folder could not be created
constexpr int AVIW_E_FOLDERNAME = 501;    // the folder name could not be made absolute
constexpr int AVIW_E_DRIVE = 502;         // the current directory could not be read (folder operations)
constexpr int AVIW_E_FILEOPEN = 600;      // AVIFileOpenA failed
constexpr int AVIW_E_CREATESTREAM = 602;  // AVIFileCreateStreamA failed
constexpr int AVIW_E_COMPRESSOR = 603;    // AVIMakeCompressedStream failed (compressor missing or refused)
constexpr int AVIW_E_FORMAT = 606;        // AVIStreamSetFormat failed (compressor refused the frame format)

// Writer states (4 is not used).
constexpr int WRITER_CLOSED = 0;
constexpr int WRITER_OPEN = 1;
constexpr int WRITER_OPENING = 2;
constexpr int WRITER_CLOSING = 3;
constexpr int WRITER_WRITING = 5;

class CAviWriter {
 public:
  // Shows a modal message (OK button); the front end sets it.
  using MessageBoxFunction = std::function<void(const char* text)>;

  CAviWriter();
  ~CAviWriter();
  CAviWriter(const CAviWriter&) = delete;
  CAviWriter& operator=(const CAviWriter&) = delete;

  // Creates the file at `path` and prepares the compressed stream. `format`
  // may be null or have biSize 0; the writer then describes the frames
  // itself. A negative `maxSeconds` counts as 0 (no roll-over). Each frame
  // handed to WriteFrame is taken as width × height × bytesPerPixel bytes,
  // of which the compressor reads the picture that `format` describes.
  // Roll-over after this open continues in the folder of `path` (in its date
  // folder), with sequence numbers 1, 2, ...
  int Open(const char* path, int bytesPerPixel, int quality, int width, int height,
           int maxSeconds, const win::BITMAPINFOHEADER* format);

  // Opens "<folder>YYMMDD/YYMMDDhhmmss_NN.avi" named after the wall clock
  // (NN = `sequence`), creating the folder path first when `createFolder`.
  // Note the order of the size arguments against Open.
  int OpenInFolder(const char* folder, int width, int height, int bytesPerPixel, int quality,
                   int sequence, int maxSeconds, bool createFolder,
                   const win::BITMAPINFOHEADER* format);

  // Roll-over: a new file in the remembered folder with the last settings.
  int Reopen();

  // Compresses and appends one frame; the first frame of a file is always a
  // key frame. AVIW_E_WRITE when it did not reach the file (the frame is
  // still counted, so later frames keep their time).
  int WriteFrame(const void* bits, bool keyFrame);

  // Finishes the current file: deleted when it has no frame, else its rate
  // patched to 6 frames per second. 0, or AVIW_E_WRITE when the end of the
  // file (index, header counters, rate) did not reach the disk, or the file
  // is no longer there (its folder was removed while it was written).
  int Close();

  // Message boxes of the writer; an empty function restores the default,
  // which prints the text on stderr.
  void SetMessageBox(MessageBoxFunction messageBox);

  // dwRate (over dwScale 100) written into every file as it is closed:
  // 600, 6 frames per second, unless set otherwise. Takes effect at Close.
  void SetFinalRate(std::uint32_t rate) { m_nFinalRate = rate; }
  std::uint32_t FinalRate() const { return m_nFinalRate; }

  int State() const { return m_nState; }
  const char* FileName() const { return m_szFileName; }
  int FramesWritten() const { return m_nFramesWritten; }

  // Rewrites `folder` (room for MAX_PATH characters) as an absolute path
  // ending in the separator: a path from the root is kept, any other is
  // taken from the current directory. 0, or AVIW_E_DRIVE when the current
  // directory cannot be read or the result does not fit.
  static int MakeFolderAbsolute(char* folder);
  // Creates every missing folder of the path. 0, AVIW_E_FOLDER or AVIW_E_DRIVE.
  static int CreateFolderPath(const char* folder);

  // Compressor choice: 0 = Indeo ("iv50"), 1 = MPEG-4 ("MP42"). The main
  // dialog stores the codec list's index here.
  int m_nCompressorIndex;

 private:
  // 0, or AVIW_E_WRITE when the file could not be finished on disk.
  int ReleaseInterfaces();
  // 0, or AVIW_E_WRITE when an existing file could not be patched.
  int PatchFrameRate();
  int OpenFile(const char* path, int bytesPerPixel, int quality, int width, int height,
               int maxSeconds, const win::BITMAPINFOHEADER* format);
  void ShowMessage(const char* text);

  std::uint8_t m_abIndeoState[48];
  std::uint8_t m_abMpeg4State[120];
  int m_nFrameWidth;
  int m_nFrameHeight;
  char m_szFolder[win::MAX_PATH];
  int m_nBytesPerPixel;
  int m_nRateScale;
  char m_szFileName[256];
  platform::TimeValue m_tOpenTime;
  int m_nState;
  int m_nSequence;
  int m_nFramesWritten;
  int m_nFrameSize;
  int m_nMaxSeconds;
  avifile::PAVIFILE m_pAVIFileInterface;
  avifile::PAVISTREAM m_pStreamInterface;
  avifile::PAVISTREAM m_pAviCompressedStream;
  int m_nQuality;
  win::BITMAPINFOHEADER m_bihFormat;

  // Roll-over counts the sequence number up (the chain began with Open by
  // full path, which names no sequence number of its own).
  bool m_bCountSequence;
  MessageBoxFunction m_messageBox;
  std::uint32_t m_nFinalRate = 600;

  friend struct AviWriterTestAccess;
};
