// Shared bits of the AVI tests: a temporary folder, synthetic pictures.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace avitest {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rvf-avi-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline win::BITMAPINFOHEADER PictureFormat(int width, int height, int bits) {
  win::BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = static_cast<win::WORD>(bits);
  bih.biCompression = win::BI_RGB;
  bih.biSizeImage = win::DibStride(width, static_cast<win::WORD>(bits)) * static_cast<win::DWORD>(height);
  bih.biXPelsPerMeter = 120;
  bih.biYPelsPerMeter = 120;
  return bih;
}

// A moving picture: a gradient with a bright square that travels with `frame`.
inline std::vector<std::uint8_t> MakePicture(int width, int height, int bits, int frame) {
  const std::size_t stride = win::DibStride(width, static_cast<win::WORD>(bits));
  std::vector<std::uint8_t> pic(stride * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int r = (x * 255) / width, g = (y * 255) / height, b = (frame * 8) & 255;
      int sx = (frame * 7) % (width > 40 ? width - 40 : 1), sy = (frame * 3) % (height > 40 ? height - 40 : 1);
      if (x >= sx && x < sx + 40 && y >= sy && y < sy + 40) r = g = b = 250;
      std::uint8_t* p = pic.data() + static_cast<std::size_t>(y) * stride;
      if (bits == 24) {
        p[3 * x] = static_cast<std::uint8_t>(b);
        p[3 * x + 1] = static_cast<std::uint8_t>(g);
        p[3 * x + 2] = static_cast<std::uint8_t>(r);
      } else {
        auto v = static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        p[2 * x] = static_cast<std::uint8_t>(v);
        p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
  }
  return pic;
}

inline std::uint32_t ReadU32At(const std::vector<std::uint8_t>& bytes, std::size_t off) {
  if (off + 4 > bytes.size()) return 0;
  return bytes[off] | (bytes[off + 1] << 8) | (bytes[off + 2] << 16) | (static_cast<std::uint32_t>(bytes[off + 3]) << 24);
}

}  // namespace avitest
