// Face detection: finds the face nearest the centre of the picture with OpenCV's Haar cascade
// on a small luma image of the frame, and measures the face's mean luma on the unprocessed
// frame so that the exposure control can meter on it.
#pragma once
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AlignedBuffer.h"

// The chosen face in frame pixels, right and bottom exclusive: the box of half the detected
// face's width and height, centred on the face. All zero when there is none.
struct FaceBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A face as the classifier reports it, in small-image pixels.
struct FaceRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class CFaceDetection {
 public:
  // The square values are accepted for the settings' sake and have no effect. The cascade is
  // loaded at once; a cascade that cannot be loaded, or a frame narrower than the small image,
  // leaves the detector unloaded (IsLoaded false, every Detect answers -1).
  CFaceDetection(int width, int height, int squareX, int squareY, int squareW, int squareH, std::string cascadePath);
  ~CFaceDetection();
  CFaceDetection(const CFaceDetection&) = delete;
  CFaceDetection& operator=(const CFaceDetection&) = delete;

  // yuy2Snapshot: the unprocessed frame, pitch width * 2; yuvaFrame: the processed working
  // frame, pitch width * 4. Runs at most once per interval and not while the scene is still;
  // between runs it answers the last result. Returns the face luma, -1 for none.
  int Detect(unsigned char* yuy2Snapshot, unsigned char* yuvaFrame);
  int GetFaceLuma() const { return m_nLastResult; }
  // Mean of byte 0 over the box; -1 for an empty box.
  static int MeanLuma(const FaceBox& box, const unsigned char* yuva, int stride);

  // Steps of Detect, public so that the geometry can be checked without a cascade run.
  int IsStaticScene();
  void SelectNearestFace();
  void SetFaceRect(const FaceRect& face);
  // Mean luma of the face box on the unprocessed frame (pitch width * 2), clamped to video range.
  int MeasureFace(const unsigned char* yuy2Snapshot);

  bool IsLoaded() const { return m_bLoaded; }
  int AreaX() const { return m_nAreaX; }
  int AreaWidth() const { return m_nAreaWidth; }
  int AreaHeight() const { return m_nAreaHeight; }
  int Scale() const { return m_nScale; }
  int SmallWidth() const { return m_pSmall ? m_pSmall->cols : 0; }
  int SmallHeight() const { return m_pSmall ? m_pSmall->rows : 0; }
  int CenterX() const { return m_nCenterX; }
  int CenterY() const { return m_nCenterY; }
  int MotionThreshold() const { return m_nMotionThreshold; }
  const cv::Mat& SmallImage() const { return *m_pSmall; }
  const std::vector<FaceRect>& Faces() const { return m_vFaces; }
  std::vector<FaceRect>& Faces() { return m_vFaces; }

  // Read by the transform for its face rectangle overlay.
  FaceBox m_faceBox;

 private:
  bool RunDue();
  void RunCascade(const cv::Mat& image, std::vector<cv::Rect>& found);

  uint32_t m_dwLastRunTick = 0;
  int32_t m_nInterval = 99;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_nAreaWidth = 0;
  int32_t m_nAreaHeight = 0;
  int32_t m_nAreaX = 0;
  int32_t m_nCenterX = 0;
  int32_t m_nCenterY = 0;
  int32_t m_bStatic = 0;
  std::vector<FaceRect> m_vFaces;
  cv::CascadeClassifier m_classifier;
  // The area reduced to the small image's size, all four bytes of each cell.
  std::shared_ptr<cv::Mat> m_pSmallCells;
  std::shared_ptr<cv::Mat> m_pSmall;
  std::shared_ptr<cv::Mat> m_pPrevSmall;
  // Room for the face box widened to working-frame cells (frame-sized: a box may be that big).
  std::shared_ptr<AlignedBuffer> m_pLumaBuffer;
  int32_t m_nScale = 1;
  int32_t m_nLastResult = -1;
  int32_t m_nMotionThreshold;
  bool m_bLoaded = false;
  // The tick of the last run is only meaningful once there was one: the first call is always
  // due, whatever the tick counter reads.
  bool m_bHasRun = false;
};
