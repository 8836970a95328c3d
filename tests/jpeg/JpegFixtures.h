// Real JPEG data for the JPEG family's tests: synthetic pictures compressed
// by libjpeg-turbo, and libjpeg-turbo's own decodes to compare with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

// Chroma sampling of a test stream.
enum class Sampling { S444, S422, S420, Grey, LumaHalfWidth };
std::string Name(Sampling s);

// A 24-bit B G R picture, top row first, rows packed (3 * width bytes):
// gradients, sharp-edged blocks and a little noise.
Bytes MakeBgr(int width, int height, uint32_t seed = 1);

// Compresses a packed BGR picture with libjpeg. LumaHalfWidth makes a legal
// but unusual stream whose chroma has twice the luma's horizontal resolution.
Bytes Compress(const Bytes& bgr, int width, int height, Sampling sampling, int quality = 90,
               bool progressive = false);

// libjpeg-turbo's decode to packed BGR (TurboJPEG, default options).
Bytes TurboBgr(const Bytes& jpeg, int* width = nullptr, int* height = nullptr);

// The YUY2 picture (top row first, 2 * dibWidth bytes per row) that the
// stream's own YCbCr gives: libjpeg's YCbCr decode with chroma repeated (not
// interpolated); each pixel pair takes the mean of its two chroma samples; a
// last odd pixel is repeated. Rows and columns past the stream's picture are 0.
Bytes ReferenceYuy2(const Bytes& jpeg, int dibWidth, int dibHeight);

// Peak signal-to-noise ratio in dB of two equally long byte arrays.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace jpegtest
