// kvxdemo: what the codec library offers on this machine. Lists the codec
// table and round-trips a generated 640x240 picture through "MJPG".
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KvxCodec.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 240;

// Callback for KVX_EnumCodec: appends each name to the vector passed through user, storing a null
// name as an empty string so that entry keeps its place in the list, and returns 1 for every
// entry.
int CollectName(const char* name, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(name != nullptr ? name : "");
  return 1;
}

// Takes the bytes from the least significant upward and shows any non-printable byte as '.'; for
// example 0x47504A4D gives "MJPG" because its low byte 0x4D is 'M'.
std::string FourCCText(uint32_t fourcc) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return s;
}

// A 24-bit picture (B G R, rows of 1920 bytes): colour ramps, bars and a disc.
std::vector<uint8_t> MakePicture() {
  // 640 * 240 * 3 = 460800 bytes, B G R per pixel, rows packed without padding.
  std::vector<uint8_t> pic(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &pic[(static_cast<size_t>(y) * kWidth + x) * 3];
      // Blue ramps 0..255 across the width, green ramps 0..255 down the height, and red alternates
      // 40/200 in bands 80 pixels wide, giving eight bands; the disc of radius 70 centred at (480,
      // 120) overwrites all three channels with 240.
      p[0] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (kHeight - 1));
      p[2] = static_cast<uint8_t>((x / 80) % 2 ? 200 : 40);
      const int dx = x - 480, dy = y - 120;
      if (dx * dx + dy * dy < 70 * 70) p[0] = p[1] = p[2] = 240;
    }
  }
  return pic;
}

// Both vectors must have the same length, since b is indexed by a's size; identical pictures give
// a zero sum and return infinity rather than dividing by zero inside log10.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  return sum == 0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

CodecParams Rgb24Params() {
  CodecParams p;
  // Zeroing first leaves every field not set below at 0, including compressedSize and imageSize,
  // which the caller reads after KVX_SetParam.
  std::memset(&p, 0, sizeof p);
  p.size = sizeof p;
  p.pixelFormat = KVX_FMT_RGB3;
  p.width = kWidth;
  p.height = kHeight;
  p.flags = 1;
  p.quality = 100;
  return p;
}

int RoundTrip() {
  const uint32_t mjpg = KVX_FOURCC('M', 'J', 'P', 'G');
  KVX_HANDLE enc = KVX_AcquireCodec4CC(mjpg, CODEC_MODE_ENCODE);
  KVX_HANDLE dec = KVX_AcquireCodec4CC(mjpg, CODEC_MODE_DECODE);
  if (enc == nullptr || dec == nullptr) {
    std::fprintf(stderr, "kvxdemo: no \"MJPG\" codec (is libijl15.so beside libKvxCodec.so?)\n");
    return 1;
  }
  CodecParams p = Rgb24Params();
  KVX_SetParam(enc, &p);
  CodecParams q = Rgb24Params();
  KVX_SetParam(dec, &q);

  const std::vector<uint8_t> picture = MakePicture();
  // Both buffers are sized from the parameter blocks as they stand after KVX_SetParam, not from
  // the picture size.
  std::vector<uint8_t> data(p.compressedSize), decoded(q.imageSize);
  // size goes in as the output capacity and comes back as the compressed length; that length is
  // then passed by the same pointer to the decoder, so it is copied to compressed first.
  uint32_t size = static_cast<uint32_t>(data.size()), flags = 0;
  KVX_EncodeStart(enc);
  int r = KVX_EncodeFrame(enc, picture.data(), data.data(), &size, &flags);
  KVX_EncodeEnd(enc);
  if (r != CODEC_OK) {
    std::fprintf(stderr, "kvxdemo: encoding failed (%d)\n", r);
    return 1;
  }
  const uint32_t compressed = size;
  KVX_DecodeStart(dec);
  r = KVX_DecodeFrame(dec, decoded.data(), data.data(), &size, &flags);
  KVX_DecodeEnd(dec);
  if (r != CODEC_OK) {
    std::fprintf(stderr, "kvxdemo: decoding failed (%d)\n", r);
    return 1;
  }
  std::printf("MJPG round trip of a %dx%d 24-bit picture (%zu bytes, quality %u):\n", kWidth,
              kHeight, picture.size(), p.quality);
  std::printf("  compressed size %u bytes (%.1f:1), PSNR %.2f dB\n", compressed,
              double(picture.size()) / compressed, Psnr(picture, decoded));
  KVX_ReleaseCodec(enc);
  KVX_ReleaseCodec(dec);
  return 0;
}

}  // namespace

int main() {
  const int init = KVX_CodecInit();
  std::vector<std::string> names;
  const int count = KVX_EnumCodec(CollectName, &names);
  std::printf("Codec table: %d entr%s\n", count, count == 1 ? "y" : "ies");
  for (size_t i = 0; i < names.size(); ++i) {
    KVX_HANDLE h = KVX_AcquireCodec(names[i].c_str(), CODEC_MODE_DECODE);
    const std::string fourcc = h != nullptr ? FourCCText(KVX_GetFourCC(h)) : "????";
    KVX_ReleaseCodec(h);
    std::printf("  %zu. %s  %s\n", i + 1, fourcc.c_str(), names[i].c_str());
  }
  // The table is listed whether or not initialisation succeeded, but the round trip runs only
  // after CODEC_OK; KVX_CodecClose is called on both paths.
  int result = init == CODEC_OK ? RoundTrip() : 1;
  if (init != CODEC_OK) std::fprintf(stderr, "kvxdemo: KVX_CodecInit returned %d\n", init);
  KVX_CodecClose();
  return result;
}
