// The committed test photograph scaled to a frame size, as the YUVA working frame the engines
// process (made through YUY2, the way the frame road makes it).
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "FrameConvert.h"
#include "PixelKernels.h"

inline cv::Mat PhotoFrame(const char* path, int w, int h) {
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) bgr = cv::Mat(h, w, CV_8UC3, cv::Scalar(60, 90, 120));
  cv::resize(bgr, bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  std::vector<uint8_t> yuy2(static_cast<size_t>(w) * h * 2);
  ConvertRGB32ToYUY2(bgra.data, w * 4, yuy2.data(), w * 2, w, h);
  cv::Mat yuva(h, w, CV_8UC4);
  ConvertYUY2ToYUVA(yuy2.data(), w * 2, yuva.data, w * 4, w, h);
  return yuva;
}
