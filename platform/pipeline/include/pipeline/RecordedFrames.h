// Frames recorded already encoded, for a camera that replays them instead of looking at a
// scene: a raw YUY2 file (frames back to back, no header) or an MJPG stream (JPEG images back
// to back, as a camera's MJPG stream is saved).
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <pipeline/SimulatedUvcCamera.h>

namespace lumetra::pipeline {

class IRecordedFrames {
 public:
  virtual ~IRecordedFrames() = default;
  // The one format the recording has (frame rate 30/1).
  virtual CameraFormat Format() const = 0;
  virtual UINT64 FrameCount() const = 0;
  // Frame `index` (below FrameCount) as it was recorded.
  virtual HRESULT Frame(UINT64 index, std::vector<BYTE>* bytes) = 0;
};

// width x height YUY2 frames; a partial frame at the end is ignored. No whole frame, or an odd
// or zero size: MF_E_INVALID_FILE_FORMAT. A missing file: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT OpenRawYuy2File(const std::string& path, UINT32 width, UINT32 height, std::shared_ptr<IRecordedFrames>* frames);

// Every complete JPEG image in the file, found by walking its marker segments, all of one
// size; bytes between images are skipped. No image, an image of another size than the first,
// or a file over 1 GiB: MF_E_INVALID_FILE_FORMAT.
HRESULT OpenMjpgStreamFile(const std::string& path, std::shared_ptr<IRecordedFrames>* frames);

// Splits a buffer into its JPEG images: (offset, length) of each complete SOI...EOI image.
std::vector<std::pair<size_t, size_t>> FindJpegImages(const BYTE* data, size_t size);

}  // namespace lumetra::pipeline
