// A simulated UVC camera as the capture pipeline sees a camera: the device source transform
// (no input stream, one output stream) that offers the camera's formats, produces one sample
// per ProcessOutput and carries the device's identity in its attributes.
//
// Frames go scene -> sensor readout -> encoder: the scene (IFrameScene) gives the light of each
// frame, the sensor stage (CSensorReadout) turns it into 8-bit output, the encoder packs it as
// YUY2 or NV12 into a 2-D buffer or as MJPG into a memory buffer.
#pragma once
#include <mfapi.h>
#include <mfidl.h>

#include <memory>
#include <string>
#include <vector>

#include <pipeline/FrameScene.h>
#include <pipeline/SimulatedUvcDevice.h>

namespace lumetra::pipeline {

class IRecordedFrames;

struct CameraFormat {
  GUID subtype;  // MFVideoFormat_YUY2, MFVideoFormat_NV12 or MFVideoFormat_MJPG
  UINT32 width;
  UINT32 height;
  UINT32 frameRateNumerator = 30;
  UINT32 frameRateDenominator = 1;
  // Some cameras leave the pixel aspect ratio and the interlace mode out of their types.
  bool aspectAndInterlace = true;
};

// YUY2, then MJPG, then NV12, each at 160x120, 176x144, 320x240, 352x288, 640x480, 1280x720
// and 1920x1080: the small and 352-wide sizes that webcams list beside the usual ones.
std::vector<CameraFormat> DefaultCameraFormats();

struct SimulatedCameraConfig {
  std::vector<CameraFormat> formats = DefaultCameraFormats();
  std::u16string friendlyName = u"Lumetra Simulated UVC Camera";
  // The device interface path; empty builds one from the ids below, in the platform's form
  // "\\?\USB#VID_xxxx&PID_xxxx&MI_00#<instance>#{KSCATEGORY_CAPTURE}\GLOBAL".
  std::u16string symbolicLink;
  UINT16 vendorId = 0x2E8A;
  UINT16 productId = 0x0C31;
  std::u16string instance = u"6&2B9F1C4E&0&0000";
  // The pin the stream stands for, and its kernel-streaming id.
  GUID streamCategory = PINNAME_VIDEO_PREVIEW;
  UINT32 streamId = 0;
  // What the camera looks at; null means the built-in back-lit scene.
  std::shared_ptr<IFrameScene> scene;
  // The camera's device side (kernel-streaming control, sensor and exposure model); null for a
  // camera that offers no control and shows the scene at its nominal exposure.
  std::shared_ptr<CSimulatedUvcDevice> device;
  // Recorded frames to replay instead of a scene; the camera then offers only the
  // recording's format (`formats` is not used) and, without looping, ends with it.
  std::shared_ptr<IRecordedFrames> recording;
  bool loopRecording = true;
  int jpegQuality = 85;
  // 0: endless. Otherwise ProcessOutput answers MF_E_END_OF_STREAM after this many frames.
  UINT64 frameLimit = 0;
};

// The symbolic link that a configuration gives the camera.
std::u16string CameraSymbolicLink(const SimulatedCameraConfig& config);

HRESULT CreateSimulatedUvcCamera(const SimulatedCameraConfig& config, IMFTransform** ppCamera);

// An activation object for an existing camera, carrying the camera's identity attributes, that
// hands out the same camera object: what MFEnumDeviceSources lists for it, so that a device
// re-opened by its link reaches the camera that is streaming.
HRESULT CreateCameraActivate(IMFTransform* camera, IMFActivate** ppActivate);

}  // namespace lumetra::pipeline
