// Times a block: the time between construction and destruction, read from the monotonic
// performance counter, is reported with the matching frame rate as one line to a sink.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

class CScopedTimer {
 public:
  using Sink = std::function<void(std::string)>;

  CScopedTimer(std::string name, Sink sink);
  ~CScopedTimer();
  CScopedTimer(const CScopedTimer&) = delete;
  CScopedTimer& operator=(const CScopedTimer&) = delete;

  // The report line for an interval of `elapsed` counts at `frequency` counts per second:
  // "Test Pocedure:<name> = <ms> ms, FPS = <fps>  \n", cut to 259 characters.
  static std::string FormatReport(const std::string& name, LONGLONG elapsed, LONGLONG frequency);

 private:
  LONGLONG m_llFrequency = 0;
  LONGLONG m_llStart = 0;
  LONGLONG m_llEnd = 0;
  std::string m_strName;
  Sink m_fnSink;
};
