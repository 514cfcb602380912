// The test Media SDK: a library named and versioned as the real dispatcher (libmfx.so.1) that
// the Media SDK suites link instead of it. It answers the session, core and video-processing
// calls of the denoise step, records every call, lets a test choose their results, and runs a
// video processor that copies the YUY2 input surface into the NV12 output surface through the
// Direct3D 11 textures behind the frame allocator, as a hardware runtime would.
#pragma once
#include <mfxvideo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fakemfx {

struct Call {
  std::string name;
  mfxSession session;
};

struct InitRecord {
  mfxVideoParam params{};
  std::vector<mfxU32> doUseAlgs;  // the do-use list, empty when absent
  int denoiseFactor = -1;         // -1 when no denoise buffer came
  std::vector<mfxU32> extBufferIds;
  std::vector<mfxU32> extBufferSizes;
};

// Back to a working hardware session with nothing recorded.
void Reset();

std::vector<Call> Calls();
int CountOf(const std::string& name);
// Calls of MFXClose naming a session that was open at the time.
int ClosesOfOpenSessions();
// Calls of MFXClose naming a session already closed (a double close).
int ClosesOfClosedSessions();

// The next calls of the named function answer sts without doing anything.
void SetResult(const std::string& name, mfxStatus sts);
// The named function works again.
void ClearResult(const std::string& name);
void SetQueryIMPL(mfxIMPL impl, mfxStatus sts);
// NumFrameMin and NumFrameSuggested of the input and output requests of QueryIOSurf.
void SetSurfaceCounts(mfxU16 in, mfxU16 out);
// Surfaces handed to the video processor stay locked after SyncOperation, as when the runtime
// keeps them for later frames.
void SetHoldSurfaces(bool hold);
// The processor's "denoise": every luma byte is XORed with this value (0 passes through).
void SetLumaXor(uint8_t value);

mfxIMPL LastInitImpl();
mfxVersion LastInitVersion();
mfxHandleType LastHandleType();
mfxHDL LastHandle();
mfxFrameAllocator* Allocator();
// What QueryIOSurf answered, input then output.
std::vector<mfxFrameAllocRequest> LastRequests();
InitRecord LastVppInit();
int FramesProcessed();

}  // namespace fakemfx
