// The device side of the simulated UVC camera: what a real camera's firmware does behind its
// kernel-streaming control. It answers the camera-control exposure property, the video-proc-amp
// power-line frequency, a topology with extension units (the 8-bit and the 16-bit register
// protocols and an EV-compensation control), models one image sensor's integration-time and
// gain registers, runs the camera's own auto-exposure, and exposes every frame: brightness
// follows integration time x gain over the scene's radiance, a new exposure shows a frame or two
// after it was set, mains light beats from frame to frame unless the integration time is a whole
// number of flicker periods, and the sensor adds noise before the readout clips.
//
// It can also misbehave on purpose: fail chosen requests, answer short replies, offer broken
// ranges, and drop its control (every interface handed out so far then fails) to come back at
// the next query, as a camera does that is unplugged and plugged in again.
#pragma once
#include <windows.h>

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

namespace lumetra::pipeline {

enum class SimulatedSensor { None, OV9726, IMX119, IMX188, HI162, S5K5B3GX };
enum class RegisterProtocol { None, Isp0, Isp1 };

// One kernel-streaming request as the device saw it.
struct KsRequestRecord {
  GUID set;
  ULONG id;
  ULONG flags;
  ULONG node;
  std::vector<BYTE> data;  // the data sent with a SET
  HRESULT result;
};

struct SimulatedDeviceConfig {
  SimulatedSensor sensor = SimulatedSensor::None;
  RegisterProtocol protocol = RegisterProtocol::Isp0;
  bool hasKsControl = true;       // the device source answers IKsControl at all
  bool hasDevSpecificNode = true; // the topology lists the extension units
  ULONG extensionNode = 2;        // index of the first extension unit in the topology
  // Exposure property, log2 seconds.
  LONG exposureMinimum = -11, exposureMaximum = -1, exposureStep = 1, exposureDefault = -5;
  // EV compensation, in thirds of a stop.
  INT16 evMinimum = -6, evMaximum = 6, evStep = 1, evDefault = 0;
  LONG powerLine = 2;             // 0 disabled, 1 50 Hz, 2 60 Hz
  double mainsHz = 0;             // the light's mains frequency; 0 for steady light
  double flickerDepth = 0.6;      // relative swing of the light over a flicker period
  double frameRate = 30;
  // Brightness: radiance x 2^sceneStops x exposure / referenceExposure (seconds x gain).
  double sceneStops = 0;
  double referenceExposure = 1.0 / 64;
  int exposureDelayFrames = 1;    // frames between the latch of a new exposure and its frame
  double noiseSigma = 0.004;      // linear-light noise floor
  double ownAETarget = 0.18;      // mean linear level the camera's own auto-exposure aims at
};

// What a frame was exposed with.
struct ExposedFrame {
  UINT64 index;
  bool autoExposure;     // the camera's own auto-exposure ran
  double integration;    // seconds
  double gain;
  double flicker;        // the light over the integration relative to its mean (1: flicker-free)
  double meanLuma;       // mean Y (video range) of the frame on a 4-pixel grid
  uint32_t integrationLines;  // register models in manual exposure: the integration register
  uint32_t exposureSets;      // SETs of the exposure property accepted before the frame's latch
};

class CSimulatedUvcDevice : public std::enable_shared_from_this<CSimulatedUvcDevice> {
 public:
  explicit CSimulatedUvcDevice(const SimulatedDeviceConfig& config);

  // For the camera: the interfaces the device source answers beside IMFTransform. E_NOINTERFACE
  // for anything else.
  HRESULT QueryDeviceInterface(REFIID riid, void** ppv);
  // Scales one frame's radiance in place (exposure, flicker, noise) before the readout.
  void Expose(UINT64 frameIndex, cv::Mat& radiance);

  // The request road, shared by every control handed out; generation names the control's
  // connection (a control of an older one fails).
  HRESULT KsProperty(uint32_t generation, const void* property, ULONG propertyLength, void* data, ULONG dataLength,
                     ULONG* bytesReturned);
  uint32_t Generation() const;

  // Faults. A predicate that returns a failure for a request makes it fail with that result.
  void SetFault(std::function<HRESULT(const KsRequestRecord&)> fault);
  // Replies of GET, BASICSUPPORT and DEFAULTVALUES requests are cut to this many bytes (0: whole).
  void SetShortReplies(ULONG bytes);
  // The next SET of the exposure property with the AUTO flag drops the device: it fails and
  // every control handed out so far is dead; the next query connects again.
  void DropOnNextAutoExposureSet();
  // Drops the device now.
  void Drop();

  // What the device shows.
  struct State {
    LONG exposureValue;
    ULONG exposureFlags;
    LONG powerLine;
    INT16 ev;
    std::map<uint16_t, uint16_t> registers;
    uint32_t drops;
  };
  State Current() const;
  std::vector<ExposedFrame> Frames() const;
  std::vector<KsRequestRecord> Requests() const;
  void SetSceneStops(double stops);
  void SetMainsHz(double hz);

  // The sensor's line time (s) and the gain a gain code stands for.
  static double LineTime(SimulatedSensor sensor);
  static double SensorGain(SimulatedSensor sensor, uint32_t code);

 private:
  struct Exposure {
    double integration;
    double gain;
    uint32_t lines;
  };
  HRESULT Handle(KsRequestRecord& record, void* data, ULONG dataLength, ULONG* bytesReturned);
  HRESULT HandleCameraControl(KsRequestRecord& record, void* data, ULONG dataLength, ULONG* bytesReturned);
  HRESULT HandleProcAmp(KsRequestRecord& record, void* data, ULONG dataLength, ULONG* bytesReturned);
  HRESULT HandleExtension(KsRequestRecord& record, void* data, ULONG dataLength, ULONG* bytesReturned);
  Exposure RegisterExposure() const;
  void NoteRegisterWrite(uint16_t address);
  void RunOwnAutoExposure(double meanLinear);

  const SimulatedDeviceConfig m_config;
  mutable std::mutex m_mutex;
  std::function<HRESULT(const KsRequestRecord&)> m_fault;
  ULONG m_shortReplies = 0;
  bool m_dropOnAutoSet = false;
  uint32_t m_generation = 1;
  uint32_t m_drops = 0;
  uint32_t m_exposureSets = 0;
  LONG m_exposureValue;
  ULONG m_exposureFlags = 1;  // AUTO
  LONG m_powerLine;
  INT16 m_ev;
  std::map<uint16_t, uint16_t> m_registers;
  uint16_t m_isp0Address = 0;
  uint16_t m_isp1Address = 0;
  // Manual exposure: what the property set last, or the registers once written.
  bool m_registersDrive = false;
  Exposure m_manual{};
  std::chrono::steady_clock::time_point m_lastRegisterWrite{};
  bool m_registersPending = false;
  // The grouped-parameter hold: once a writer has used it, it alone decides when a step is whole.
  bool m_groupHoldSeen = false;
  bool m_groupHeld = false;
  // Own auto-exposure state.
  Exposure m_own{};
  // Exposure timeline: latched exposures, whether the camera's own auto-exposure chose each, and
  // the frame from which each shows.
  struct Latched {
    UINT64 shownFrom;
    Exposure exposure;
    bool automatic;
  };
  std::vector<Latched> m_pipeline;
  Exposure m_shown{};
  bool m_shownAuto = true;
  double m_sceneStops;
  double m_mainsHz;
  std::vector<ExposedFrame> m_frames;
  std::vector<KsRequestRecord> m_requests;
};

}  // namespace lumetra::pipeline
