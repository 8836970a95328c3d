// Reads back an AVI segment this program wrote: its stream header and
// format and where each frame's compressed data lies, with its key-frame
// flag, so that segments can be joined by copying frames. Plain AVI and
// OpenDML ("AVIX") files; every size and offset is checked against the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace exporter {

class CAviSegmentReader {
 public:
  struct Frame {
    std::uint64_t offset = 0;  // of the data, after the chunk header
    std::uint32_t size = 0;
    bool key = false;
  };

  // False with a reason when the file is no AVI with one video stream.
  bool Open(const std::string& path, std::string& error);

  const std::vector<std::uint8_t>& Format() const { return m_format; }  // "strf"
  std::uint32_t Handler() const { return m_handler; }                    // strh fccHandler
  const std::vector<Frame>& Frames() const { return m_frames; }
  // Reads frame `index` into `data`.
  bool ReadFrame(std::size_t index, std::vector<std::uint8_t>& data);

 private:
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  bool WalkList(std::uint64_t start, std::uint64_t end, int depth, std::string& error);

  std::ifstream m_file;
  std::uint64_t m_size = 0;
  std::vector<std::uint8_t> m_format;
  std::uint32_t m_handler = 0;
  std::vector<Frame> m_frames;
  std::vector<std::pair<std::uint32_t, bool>> m_idx1;  // chunk id, key: legacy index in order
  std::vector<std::pair<std::uint64_t, bool>> m_ix;    // data offset, key: standard indexes
};

}  // namespace exporter
