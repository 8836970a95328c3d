// Runs the registered benchmarks with their repetitions taking turns, so a
// change of machine load falls on every benchmark alike (a flag on the
// command line wins). False when the command line holds an unknown flag.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace benchsupport {

inline bool RunInterleaved(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return true;
}

}  // namespace benchsupport
