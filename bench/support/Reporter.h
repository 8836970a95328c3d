// The console table as usual, and what a benchmark's summary lines need from
// it afterwards: per benchmark the CPU and wall times of every repetition,
// and its counters (the median's when repetitions are aggregated).
//
// Names: a benchmark is its function name, then "/args" when it has
// arguments ("BM_ToI420_Ours/0"); a family is the name up to its first "/"
// ("xvidcore_encode" for "xvidcore_encode/round:3"), so that repetitions
// registered as separate benchmarks still count as one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

class Reporter : public benchmark::ConsoleReporter {
 public:
  explicit Reporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.run_type == Run::RT_Iteration) {
        const std::string family = name.substr(0, name.find('/'));
        m_cpu[family].push_back(run.GetAdjustedCPUTime());
        m_real[family].push_back(run.GetAdjustedRealTime());
        // Without aggregates the last repetition's counters stand.
        if (!m_fromMedian.count(name))
          for (const auto& [key, counter] : run.counters) m_counters[name][key] = counter.value;
      } else if (run.aggregate_name == "median") {
        m_fromMedian[name] = true;
        for (const auto& [key, counter] : run.counters) m_counters[name][key] = counter.value;
      }
    }
  }

  // CPU or wall time of one iteration in the benchmark's unit; 0 when the
  // family did not run.
  double MedianCpu(const std::string& family) const { return Median(m_cpu, family); }
  double FastestCpu(const std::string& family) const { return Fastest(m_cpu, family); }
  double FastestReal(const std::string& family) const { return Fastest(m_real, family); }

  // A counter of one benchmark, e.g. Counter("BM_Paired", "ratio"); 0 when absent.
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = m_counters.find(name);
    if (it == m_counters.end()) return 0;
    auto c = it->second.find(counter);
    return c == it->second.end() ? 0 : c->second;
  }

 private:
  using Times = std::map<std::string, std::vector<double>>;
  static double Median(const Times& times, const std::string& family) {
    auto it = times.find(family);
    if (it == times.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  static double Fastest(const Times& times, const std::string& family) {
    auto it = times.find(family);
    if (it == times.end() || it->second.empty()) return 0;
    return *std::min_element(it->second.begin(), it->second.end());
  }

  Times m_cpu, m_real;
  std::map<std::string, std::map<std::string, double>> m_counters;
  std::map<std::string, bool> m_fromMedian;
};

}  // namespace benchsupport
