// A console reporter that also keeps each benchmark's time (the median of its repetitions with
// --benchmark_repetitions, else its one run), so that a summary can print ratios against a
// baseline measured in the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MedianTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration && !times_.count(r.run_name.str())) {
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
        cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
        cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of a benchmark registered with UseRealTime, 0 when it did not run.
  double Time(const std::string& name) const { return Find(times_, name); }
  // Process CPU time per frame: every thread's work on it, the calling thread's included.
  double Cpu(const std::string& name) const { return Find(cpu_, name); }

 private:
  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name + "/process_time/real_time");
    if (it == m.end()) it = m.find(name + "/real_time");
    return it == m.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times_, cpu_;
};
