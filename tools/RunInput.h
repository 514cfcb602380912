// What `lumetra run` streams: the simulated camera's built-in scene, image files, one video file
// or a file of raw YUY2 frames. Every input is streamed frame by frame at its own size, or at a
// size that was asked for, in which case images and video keep their aspect ratio: the picture
// is scaled to cover the frame and centred, and what stands out beyond it is cut off.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <pipeline/FrameScene.h>

struct InputRequest {
  std::vector<std::string> files;  // images, or one video
  std::string raw;                 // raw YUY2 frames of `width` x `height`
  UINT32 width = 0, height = 0;    // 0: the input's own size (the built-in scene: 1280x720)
};

struct OpenedInput {
  std::shared_ptr<lumetra::pipeline::IFrameScene> scene;  // null: the camera's built-in scene
  UINT32 width = 1280, height = 720;                      // the stream's frame size
  UINT32 frameRateNumerator = 30, frameRateDenominator = 1;
  UINT64 frames = 0;          // frames the input holds; 0: as many as are asked for
  UINT64 defaultFrames = 90;  // what a run streams when no count is given
  std::string description;    // for the opening line: "the video clip.avi (240 frames)"
};

// false with one line in words in *error when the input cannot be streamed.
bool OpenInput(const InputRequest& request, OpenedInput* input, std::string* error);

// Whether the transform serves frames of this size: YUY2 packs pixel pairs, and the transform
// offers only widths of at least 320 other than 352.
bool CheckFrameSize(UINT32 width, UINT32 height, std::string* error);

constexpr UINT32 kMaxFrameSide = 8192;
