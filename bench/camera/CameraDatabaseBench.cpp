// The camera database lookup at the first frame, with a database of 10,000 sections whose last
// one names the camera: beside the baseline of reading the file once whole, a lookup after the
// file changed (read and parsed again) and one with the file unchanged since the last lookup.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "CameraDatabase.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 10000;

struct Database {
  Database() {
    folder = fs::temp_directory_path() / ("camera-database-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    file = (folder / "Zorv_Camera.ini").string();
    std::ofstream out(file);
    for (int n = 0; n < kSections; ++n)
      out << "[Zorv_Camera_" << n << "]\r\nCamera_Name=PID_" << (n == kSections - 1 ? std::string("0C13") : "X" + std::to_string(n))
          << "\r\nMultiS=0\r\nCamera_Sensor=3\r\nCamera_ISP=0\r\n";
  }
  ~Database() { fs::remove_all(folder); }
  fs::path folder;
  std::string file;
};

Database& TheDatabase() {
  static Database d;
  return d;
}

void BM_ReadTheFileOnce(benchmark::State& state) {
  const Database& d = TheDatabase();
  for (auto _ : state) {
    std::ifstream in(d.file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ReadTheFileOnce)->Unit(benchmark::kMillisecond);

void Lookup(const Database& d) {
  int32_t sensor = -1, isp = -1;
  CCameraDatabase::Lookup(&sensor, &isp, "\\\\?\\USB#VID_2E8A&PID_0C13#1", "Lumetra Camera", d.folder.string());
  if (sensor != 3) throw std::runtime_error("the last section was not found");
}

void BM_LookupAfterTheFileChanged(benchmark::State& state) {
  const Database& d = TheDatabase();
  for (auto _ : state) {
    state.PauseTiming();
    utimensat(AT_FDCWD, d.file.c_str(), nullptr, 0);  // a new time: the next lookup reads it again
    state.ResumeTiming();
    Lookup(d);
  }
}
BENCHMARK(BM_LookupAfterTheFileChanged)->Unit(benchmark::kMillisecond);

void BM_LookupUnchangedFile(benchmark::State& state) {
  const Database& d = TheDatabase();
  Lookup(d);
  for (auto _ : state) Lookup(d);
}
BENCHMARK(BM_LookupUnchangedFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
