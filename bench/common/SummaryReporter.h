// The console reporter that also keeps each benchmark's time, so that a summary of ratios can
// be printed after the runs. With --benchmark_repetitions the median stands for the benchmark.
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
      if (r.run_type == Run::RT_Iteration && !times_.count(r.run_name.str()))
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the benchmark registered as name (its run name may carry more, such as
  // "/iterations:1"); 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name + "/real_time");
    if (it != times_.end()) return it->second;
    for (const auto& [key, value] : times_)
      if (key.rfind(name + "/", 0) == 0) return value;
    return 0.0;
  }

 private:
  std::map<std::string, double> times_;
};
