#include "ScopedTimer.h"

#include <cstdio>

// The counter is monotonic and the same on every processor, so the reads need no pinning to
// one processor and the thread's affinity is never touched.
CScopedTimer::CScopedTimer(std::string name, Sink sink) : m_strName(std::move(name)), m_fnSink(std::move(sink)) {
  LARGE_INTEGER value{};
  QueryPerformanceFrequency(&value);
  m_llFrequency = value.QuadPart;
  QueryPerformanceCounter(&value);
  m_llStart = value.QuadPart;
}

CScopedTimer::~CScopedTimer() {
  LARGE_INTEGER value{};
  QueryPerformanceCounter(&value);
  m_llEnd = value.QuadPart;
  if (!m_fnSink || m_strName.empty()) return;
  try {
    m_fnSink(FormatReport(m_strName, m_llEnd - m_llStart, m_llFrequency));
  } catch (...) {
    // A destructor must not throw; a lost report line is the lesser harm.
  }
}

std::string CScopedTimer::FormatReport(const std::string& name, LONGLONG elapsed, LONGLONG frequency) {
  const double milliseconds = static_cast<double>(elapsed) * 1000.0 / static_cast<double>(frequency);
  const double fps = 1000.0 / milliseconds;
  char line[260];
  std::snprintf(line, sizeof line, "Test Pocedure:%s = %f ms, FPS = %.1f  \n", name.c_str(), milliseconds, fps);
  return line;
}
