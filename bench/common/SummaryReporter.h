// The console reporter that also keeps each benchmark's real and process CPU time, so that a
// summary of ratios can be printed after the runs. With --benchmark_repetitions the median of the
// repetitions stands for the benchmark.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool first = r.run_type == Run::RT_Iteration && !times_.count(r.run_name.str());
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (first || median) {
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
        cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the benchmark registered as name; 0 when it did not run.
  double Time(const std::string& name) const { return Find(times_, name); }
  // Process CPU time per iteration: every thread's work on it, the calling thread's included.
  double Cpu(const std::string& name) const { return Find(cpu_, name); }

 private:
  // The run name carries the options after the registered name ("/process_time/real_time",
  // "/iterations:1/real_time").
  static double Find(const std::map<std::string, double>& m, const std::string& name) {
    for (const char* suffix : {"/process_time/real_time", "/real_time"}) {
      auto it = m.find(name + suffix);
      if (it != m.end()) return it->second;
    }
    for (const auto& [key, value] : m)
      if (key.rfind(name + "/", 0) == 0) return value;
    return 0.0;
  }
  std::map<std::string, double> times_, cpu_;
};
