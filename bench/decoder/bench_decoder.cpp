// The picture kernels on a 640 x 240 picture beside a plain copy of the same
// bytes (640 x 240 x 3: what YuyvToBgr24 writes and Bgr24ToRgb16 reads).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "pipeline/ColorTables.h"

using win::BYTE;
using win::WORD;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 240;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

std::vector<BYTE> RandomBytes(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(rng());
  return v;
}

void BM_Memcpy640x240x3(benchmark::State& state) {
  const auto src = RandomBytes(kPixels * 3);
  std::vector<BYTE> dst(kPixels * 3);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy640x240x3);

void BM_YuyvToBgr24_640x240(benchmark::State& state) {
  const auto src = RandomBytes(kPixels * 2);
  std::vector<BYTE> dst(kPixels * 3);
  for (auto _ : state) {
    g_colorTables.YuyvToBgr24(src.data(), dst.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_YuyvToBgr24_640x240);

void BM_Bgr24ToRgb16_640x240(benchmark::State& state) {
  const auto src = RandomBytes(kPixels * 3);
  std::vector<WORD> dst(kPixels);
  for (auto _ : state) {
    Bgr24ToRgb16(src.data(), dst.data(), unsigned(kPixels));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Bgr24ToRgb16_640x240);

}  // namespace

BENCHMARK_MAIN();
