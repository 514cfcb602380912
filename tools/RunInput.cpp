#include "RunInput.h"

#include <pipeline/SensorReadout.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "RunOutput.h"

namespace {

namespace fs = std::filesystem;
using lumetra::pipeline::CSensorReadout;
using lumetra::pipeline::IFrameScene;

// Every input goes through the camera's tone curve inverted, so that the camera's readout gives
// the stored picture back.
class CLinearLight {
 public:
  CLinearLight() {
    for (int i = 0; i < 256; ++i) m_decode[i] = CSensorReadout::Decode(static_cast<BYTE>(i));
  }
  void Apply(const cv::Mat& bgr, cv::Mat& radiance) const {
    radiance.create(bgr.rows, bgr.cols, CV_32FC3);
    for (int y = 0; y < bgr.rows; ++y) {
      const uint8_t* s = bgr.ptr<uint8_t>(y);
      float* d = radiance.ptr<float>(y);
      for (int x = 0; x < bgr.cols * 3; ++x) d[x] = m_decode[s[x]];
    }
  }

 private:
  float m_decode[256];
};

// Scales `src` to cover width x height and cuts the centre out.
void CoverFrame(const cv::Mat& src, int width, int height, cv::Mat& dst) {
  if (src.cols == width && src.rows == height) {
    src.copyTo(dst);
    return;
  }
  const double scale = std::max(static_cast<double>(width) / src.cols, static_cast<double>(height) / src.rows);
  const int cropW = std::clamp(static_cast<int>(std::lround(width / scale)), 1, src.cols);
  const int cropH = std::clamp(static_cast<int>(std::lround(height / scale)), 1, src.rows);
  const cv::Rect centre((src.cols - cropW) / 2, (src.rows - cropH) / 2, cropW, cropH);
  const bool shrink = width < cropW || height < cropH;
  cv::resize(src(centre), dst, cv::Size(width, height), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
}

class CRawFileScene final : public IFrameScene {
 public:
  CRawFileScene(std::FILE* file, UINT64 frames, int width, int height)
      : m_file(file), m_frames(frames), m_width(width), m_height(height),
        m_yuy2(static_cast<size_t>(width) * height * 2) {}
  ~CRawFileScene() override { std::fclose(m_file); }

  // One frame is read from the file at a time, so memory does not grow with the file.
  void Render(UINT64 index, int width, int height, cv::Mat& radiance) override {
    std::lock_guard lock(m_mutex);
    const off_t offset = static_cast<off_t>((index % m_frames) * m_yuy2.size());
    if (fseeko(m_file, offset, SEEK_SET) != 0 || std::fread(m_yuy2.data(), 1, m_yuy2.size(), m_file) != m_yuy2.size())
      std::fill(m_yuy2.begin(), m_yuy2.end(), 0);  // the file shrank under us: a black frame
    CoverFrame(Yuy2ToBgr(m_yuy2, m_width, m_height), width, height, m_sized);
    m_light.Apply(m_sized, radiance);
  }

 private:
  std::FILE* m_file;
  UINT64 m_frames;
  int m_width, m_height;
  std::vector<uint8_t> m_yuy2;
  cv::Mat m_sized;
  CLinearLight m_light;
  std::mutex m_mutex;
};

class CImagesScene final : public IFrameScene {
 public:
  CImagesScene(std::vector<cv::Mat> images, UINT64 framesPerImage)
      : m_images(std::move(images)), m_framesPerImage(framesPerImage) {}

  void Render(UINT64 index, int width, int height, cv::Mat& radiance) override {
    const size_t which = static_cast<size_t>((index / m_framesPerImage) % m_images.size());
    std::lock_guard lock(m_mutex);
    if (which != m_cachedIndex || m_cached.cols != width || m_cached.rows != height) {
      cv::Mat sized;
      CoverFrame(m_images[which], width, height, sized);
      m_light.Apply(sized, m_cached);
      m_cachedIndex = which;
    }
    m_cached.copyTo(radiance);
  }

 private:
  std::vector<cv::Mat> m_images;
  UINT64 m_framesPerImage;
  CLinearLight m_light;
  std::mutex m_mutex;
  size_t m_cachedIndex = static_cast<size_t>(-1);
  cv::Mat m_cached;
};

// Video files are opened by FFmpeg, or by OpenCV's own Motion-JPEG reader; the other back ends
// (cameras, GStreamer pipelines, image sequences) are not for files a person gives.
bool OpenVideoFile(const std::string& path, cv::VideoCapture& capture) {
  for (int api : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG}) {
    try {
      if (capture.open(path, api)) return true;
    } catch (const cv::Exception&) {
    }
  }
  return false;
}

// A video decoded as the camera asks for its frames, in order; past its end the last frame
// stays. Asking for an earlier frame starts the file again.
class CVideoScene final : public IFrameScene {
 public:
  explicit CVideoScene(std::string path) : m_path(std::move(path)) {}

  void Render(UINT64 index, int width, int height, cv::Mat& radiance) override {
    std::lock_guard lock(m_mutex);
    if (!m_capture.isOpened() || index + 1 < m_next) {
      OpenVideoFile(m_path, m_capture);
      m_next = 0;
    }
    cv::Mat frame;
    while (m_next <= index) {
      if (m_capture.read(frame) && !frame.empty()) {
        if (frame.type() == CV_8UC3) frame.copyTo(m_frame);
      }
      ++m_next;
    }
    if (m_frame.empty()) m_frame = cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0));
    CoverFrame(m_frame, width, height, m_sized);
    m_light.Apply(m_sized, radiance);
  }

 private:
  std::string m_path;
  cv::VideoCapture m_capture;
  UINT64 m_next = 0;
  cv::Mat m_frame, m_sized;
  CLinearLight m_light;
  std::mutex m_mutex;
};

// The widest even width that fits: YUY2 packs pixel pairs.
UINT32 EvenWidth(int width) { return static_cast<UINT32>(width) & ~1u; }

bool OpenRaw(const InputRequest& r, OpenedInput* input, std::string* error) {
  if (r.width == 0 || r.height == 0) {
    *error = "--raw needs the frames' size: --size WxH";
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(r.raw, ec)) {
    *error = r.raw + ": no such file";
    return false;
  }
  const UINT64 bytes = fs::file_size(r.raw, ec);
  const UINT64 frameBytes = static_cast<UINT64>(r.width) * r.height * 2;
  if (ec || bytes < frameBytes) {
    *error = r.raw + " holds no whole " + std::to_string(r.width) + "x" + std::to_string(r.height) + " YUY2 frame";
    return false;
  }
  std::FILE* file = std::fopen(r.raw.c_str(), "rb");
  if (file == nullptr) {
    *error = r.raw + ": " + std::strerror(errno);
    return false;
  }
  input->frames = bytes / frameBytes;
  input->defaultFrames = input->frames;
  input->width = r.width;
  input->height = r.height;
  input->scene = std::make_shared<CRawFileScene>(file, input->frames, static_cast<int>(r.width), static_cast<int>(r.height));
  input->description = r.raw + " (" + std::to_string(input->frames) + " raw YUY2 frames)";
  return true;
}

bool ReadImage(const std::string& path, cv::Mat* image, std::string* error) {
  try {
    *image = cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    image->release();  // OpenCV refuses pictures larger than it is willing to decode
  }
  if (image->empty() || image->type() != CV_8UC3) {
    *error = path + " cannot be read as an image (damaged, or too large to decode)";
    return false;
  }
  return true;
}

bool OpenImages(const InputRequest& r, OpenedInput* input, std::string* error) {
  std::vector<cv::Mat> images;
  for (const auto& path : r.files) {
    cv::Mat image;
    if (!ReadImage(path, &image, error)) return false;
    images.push_back(std::move(image));
  }
  input->width = r.width ? r.width : EvenWidth(images[0].cols);
  input->height = r.height ? r.height : static_cast<UINT32>(images[0].rows);
  constexpr UINT64 kFramesPerImage = 30;
  input->defaultFrames = kFramesPerImage * images.size();
  input->description = images.size() == 1 ? r.files[0] : std::to_string(images.size()) + " images";
  input->scene = std::make_shared<CImagesScene>(std::move(images), kFramesPerImage);
  return true;
}

bool OpenVideo(const std::string& path, const InputRequest& r, OpenedInput* input, std::string* error) {
  cv::VideoCapture capture;
  if (!OpenVideoFile(path, capture)) {
    *error = path + " is neither an image nor a video that can be read";
    return false;
  }
  UINT64 frames = 0;
  const double counted = capture.get(cv::CAP_PROP_FRAME_COUNT);
  if (counted >= 1 && counted < 1e9) {
    frames = static_cast<UINT64>(counted);
  } else {
    while (capture.grab()) ++frames;  // a container without a frame count
  }
  const int w = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
  const int h = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
  if (frames == 0 || w <= 0 || h <= 0) {
    *error = path + " holds no video frame";
    return false;
  }
  const double fps = capture.get(cv::CAP_PROP_FPS);
  if (fps > 0 && fps < 1000) {
    const UINT32 numerator = static_cast<UINT32>(std::lround(fps * 1000));
    const UINT32 divisor = std::gcd(numerator, 1000u);
    input->frameRateNumerator = numerator / divisor;
    input->frameRateDenominator = 1000 / divisor;
  }
  input->width = r.width ? r.width : EvenWidth(w);
  input->height = r.height ? r.height : static_cast<UINT32>(h);
  input->frames = frames;
  input->defaultFrames = frames;
  input->description = path + " (" + std::to_string(frames) + " video frames)";
  input->scene = std::make_shared<CVideoScene>(path);
  return true;
}

bool IsImageFile(const std::string& path) {
  try {
    return cv::haveImageReader(path);
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

bool CheckFrameSize(UINT32 width, UINT32 height, std::string* error) {
  const std::string given = std::to_string(width) + "x" + std::to_string(height) + " was given";
  if (width > kMaxFrameSide || height > kMaxFrameSide)
    *error = "frames of at most " + std::to_string(kMaxFrameSide) + "x" + std::to_string(kMaxFrameSide) +
             " are supported; " + given;
  else if (width < 320 || width == 352)
    *error = "the transform takes widths of at least 320 other than 352; " + given;
  else if (width % 2 != 0)
    *error = "YUY2 frames have an even width; " + given;
  else if (height < 2)
    *error = "frames need at least 2 rows; " + given;
  else
    return true;
  return false;
}

bool OpenInput(const InputRequest& request, OpenedInput* input, std::string* error) {
  *input = OpenedInput{};
  if (!request.raw.empty()) {
    if (!request.files.empty()) {
      *error = "give either --raw or --input, not both";
      return false;
    }
    return OpenRaw(request, input, error);
  }
  if (request.files.empty()) {
    if (request.width) {
      input->width = request.width;
      input->height = request.height;
    }
    input->description = "the camera's built-in back-lit scene";
    return true;
  }
  for (const auto& path : request.files) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      *error = path + ": no such file";
      return false;
    }
  }
  if (IsImageFile(request.files[0])) return OpenImages(request, input, error);
  if (request.files.size() > 1) {
    *error = request.files[0] + " is not an image; a video file is given alone";
    return false;
  }
  return OpenVideo(request.files[0], request, input, error);
}
