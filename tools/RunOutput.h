// The files a run writes, every write checked: a run that cannot write its results says so and
// leaves none of the files it made behind.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pipeline/CapturePipeline.h>

namespace cv {
class VideoWriter;
}

// A file written in pieces; a failed write is reported, and Discard removes a file this object
// created (a file or a link that stood there before is left in place).
class CCheckedFile {
 public:
  CCheckedFile() = default;
  ~CCheckedFile();
  CCheckedFile(const CCheckedFile&) = delete;
  CCheckedFile& operator=(const CCheckedFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  bool Write(const void* data, size_t bytes, std::string* error);
  bool Close(std::string* error);
  void Discard();
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_created = false;
};

// The side-by-side video of a run (camera left, module right), Motion-JPEG in AVI, which
// OpenCV writes without codecs of its own.
class CBeforeAfterVideo {
 public:
  CBeforeAfterVideo();
  ~CBeforeAfterVideo();
  bool Open(const std::string& path, double framesPerSecond, int width, int height, std::string* error);
  void Write(const cv::Mat& before, const cv::Mat& after);
  // Closes the file and reads it back: the writer itself reports no failed write.
  bool Close(std::string* error);
  void Discard();

 private:
  std::string m_path;
  std::unique_ptr<cv::VideoWriter> m_writer;
  cv::Mat m_joined;
  UINT64 m_written = 0;
  bool m_created = false;
};

// The rows of a YUY2 frame without their padding.
std::vector<uint8_t> TightCopy(const BYTE* data, LONG pitch, UINT32 width, UINT32 height);

// A frame leaves the module as a whole YUY2 frame of the negotiated size, taken by its own
// buffer's length and pitch; anything else is an error in *error, never a copy.
bool CheckOutputFrame(const lumetra::pipeline::OutputFrame& frame, UINT32 width, UINT32 height, std::string* error);

// Whole YUY2 frame to 8-bit BGR.
cv::Mat Yuy2ToBgr(const std::vector<uint8_t>& yuy2, int width, int height);
