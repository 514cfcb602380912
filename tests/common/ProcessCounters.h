// What a process holds right now, read from /proc: threads, descriptors, inotify instances.
// Lets tests show that repeated start/stop cycles leave nothing behind.
#pragma once
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace testing_counters {

inline size_t CountEntries(const char* folder) {
  size_t n = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    ++n;
  }
  return n;
}

inline size_t ThreadCount() { return CountEntries("/proc/self/task"); }
inline size_t FdCount() { return CountEntries("/proc/self/fd"); }

// Descriptors whose link reads e.g. "anon_inode:inotify".
inline size_t AnonInodeFdCount(const char* kind) {
  size_t n = 0;
  std::error_code error;
  const std::string want = std::string("anon_inode:") + kind;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code linkError;
    const auto target = std::filesystem::read_symlink(it->path(), linkError);
    if (!linkError && target.string().rfind(want, 0) == 0) ++n;
  }
  return n;
}

// Polls until the condition holds or the time is up; true when it held. For counts that settle
// a moment after the event that changes them (a thread leaving after its last instruction).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The thread count once threads that are on their way out have gone: the same value read
// several times in a row.
inline size_t SettledThreadCount() {
  size_t last = ThreadCount();
  for (int same = 0; same < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t now = ThreadCount();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

}  // namespace testing_counters
