// Still images as a scene: each file is decoded once; its scaled, linearised copy is kept for
// the frame size last asked for.
#include <mferror.h>
#include <pipeline/FrameScene.h>
#include <pipeline/SensorReadout.h>

#include <filesystem>
#include <mutex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace lumetra::pipeline {
namespace {

class CImageFileScene final : public IFrameScene {
 public:
  CImageFileScene(std::vector<cv::Mat> images, UINT32 framesPerImage)
      : m_images(std::move(images)), m_framesPerImage(framesPerImage ? framesPerImage : 1) {
    for (int i = 0; i < 256; ++i) m_decode[i] = CSensorReadout::Decode(static_cast<BYTE>(i));
  }

  void Render(UINT64 index, int width, int height, cv::Mat& radiance) override {
    const size_t which = static_cast<size_t>((index / m_framesPerImage) % m_images.size());
    std::lock_guard lock(m_mutex);
    if (which != m_cachedIndex || m_cached.cols != width || m_cached.rows != height) {
      const cv::Mat& src = m_images[which];
      cv::Mat scaled;
      const bool shrink = width < src.cols || height < src.rows;
      cv::resize(src, scaled, cv::Size(width, height), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
      m_cached.create(height, width, CV_32FC3);
      for (int y = 0; y < height; ++y) {
        const auto* in = scaled.ptr<cv::Vec3b>(y);
        auto* out = m_cached.ptr<cv::Vec3f>(y);
        for (int x = 0; x < width; ++x)
          out[x] = cv::Vec3f(m_decode[in[x][0]], m_decode[in[x][1]], m_decode[in[x][2]]);
      }
      m_cachedIndex = which;
    }
    m_cached.copyTo(radiance);
  }

 private:
  std::vector<cv::Mat> m_images;
  UINT32 m_framesPerImage;
  float m_decode[256];
  std::mutex m_mutex;
  size_t m_cachedIndex = static_cast<size_t>(-1);
  cv::Mat m_cached;
};

}  // namespace

HRESULT CreateImageFileScene(const std::vector<std::string>& paths, UINT32 framesPerImage,
                             std::shared_ptr<IFrameScene>* scene) {
  if (!scene) return E_POINTER;
  if (paths.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::vector<cv::Mat> images;
  for (const auto& path : paths) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty() || image.type() != CV_8UC3) return MF_E_INVALID_FILE_FORMAT;
    images.push_back(std::move(image));
  }
  *scene = std::make_shared<CImageFileScene>(std::move(images), framesPerImage);
  return S_OK;
}

}  // namespace lumetra::pipeline
