// Kernels, their arguments and the per-frame run of the OpenCL engine.
#include <mfapi.h>

#include <algorithm>

#include "CL_HDR_1_0.h"
#include "DbgPrint.h"
#include "NarrowParam.h"

namespace {

template <class T>
cl_int Arg(cl_kernel kernel, cl_uint index, const T& value) {
  return clSetKernelArg(kernel, index, sizeof value, &value);
}

// One launch of the chain: its kernel, grid and the trace line of a failed enqueue.
struct LaunchStep {
  cl_kernel kernel;
  size_t global[3];
  const size_t* local;
  const char* message;
};

}  // namespace

cl_kernel CCL_HDR_1_0::MakeKernel(cl_kernel* handle, const char* name) {
  *handle = clCreateKernel(m_program, name, nullptr);
  return *handle;
}

bool CCL_HDR_1_0::CreateMainCLKernels() {
  const int32_t halfW = m_iWidth / 2, halfH = m_iHeight / 2;
  const int32_t lutStep = 256;
  const struct {
    cl_kernel* handle;
    const char* name;
    const char* message;
    std::function<cl_int(cl_kernel)> args;
  } kernels[] = {
      {&m_kernel_Extract_Y, "ExtractYFromYUVA", "ERROR: Failed to set input m_kernel_Extract_Y arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Input_YUVA_Buffer) | Arg(k, 1, m_Input_Y_Buffer) | Arg(k, 2, m_iWidth) |
                Arg(k, 3, m_iHeight);
       }},
      {&m_kernel_LUT, "calcLut", "ERROR: Failed to set input m_kernel_LUT arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Input_Y_Buffer) | Arg(k, 1, m_HE_LUT_Buffer) | Arg(k, 2, m_iWidth) | Arg(k, 3, lutStep) |
                SetCalcLutArgs();
       }},
      {&m_kernel_Apply_CLAHE, "transform", "ERROR: Failed to set m_kernel_Apply_CLAHE  arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Input_Y_Buffer) | Arg(k, 1, m_CLAHE_Output_Buffer) | Arg(k, 2, m_HE_LUT_Buffer) |
                Arg(k, 3, m_iWidth) | Arg(k, 4, m_iWidth) | Arg(k, 5, lutStep) | Arg(k, 6, m_iWidth) |
                Arg(k, 7, m_iHeight) | SetTransformArgs();
       }},
      {&m_kernel_DownScale, "DownScale", "ERROR: Failed to set input m_kernel_DownScale arguments...\n",
       [&](cl_kernel k) { return Arg(k, 0, m_Input_Y_Buffer) | Arg(k, 1, m_Input_Y_Buffer_downScale); }},
      {&m_kernel_GaussianFilter_X_Pass, "GaussianX",
       "ERROR: Failed to set input m_kernel_GaussianFilter_X_Pass arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Input_Y_Buffer_downScale) | Arg(k, 1, m_Gaussian_X_Output_Buffer_downScale) |
                Arg(k, 2, m_Gaussian_Coeff) | SetGaussianXArgs() | Arg(k, 5, halfW) | Arg(k, 6, halfH);
       }},
      {&m_kernel_GaussianFilter_Y_Pass, "GaussianY",
       "ERROR: Failed to set input m_kernel_GaussianFilter_Y_Pass arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Gaussian_X_Output_Buffer_downScale) | Arg(k, 1, m_Gaussian_Y_Output_Buffer_downScale) |
                Arg(k, 2, m_Gaussian_Coeff) | SetGaussianYArgs() | Arg(k, 5, halfW) | Arg(k, 6, halfH);
       }},
      {&m_kernel_UpScale, "UpScale", "ERROR: Failed to set input m_kernel_UpScale arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Gaussian_Y_Output_Buffer_downScale) | Arg(k, 1, m_Gaussian_Y_Output_Buffer);
       }},
      {&m_kernel_WDR_LUT, "WDR_LUT", "ERROR: Failed to set input m_kernel_WDR_LUT arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Input_Y_Buffer) | Arg(k, 1, m_Gaussian_Y_Output_Buffer) | Arg(k, 2, m_WDR_Output_Buffer) |
                Arg(k, 3, m_buf_iLLUT);
       }},
      {&m_kernel_Fusion, "Fusion", "ERROR: Failed to set input m_kernel_Fusion arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Input_Y_Buffer) | Arg(k, 1, m_CLAHE_Output_Buffer) | Arg(k, 2, m_WDR_Output_Buffer) |
                Arg(k, 3, m_Fusion_Output_Buffer) | SetFusionArgs();
       }},
      {&m_kernel_CreateGammaTable, "CreateGammaTable",
       "ERROR: Failed to set input m_kernel_CreateGammaTable arguments...\n", [&](cl_kernel) { return SetGammaArgs(); }},
      {&m_kernel_ProcAmp, "ProcAmp", "ERROR: Failed to set input m_kernel_ProcAmp arguments...\n",
       [&](cl_kernel k) {
         return Arg(k, 0, m_Fusion_OutputYUVA_Buffer) | Arg(k, 1, m_ProcAmp_Output_Buffer) | SetProcAmpArgs();
       }},
  };
  for (const auto& k : kernels) {
    if (MakeKernel(k.handle, k.name) == nullptr) return false;
    if (k.args(*k.handle) != CL_SUCCESS) {
      DbgPrint("%s", k.message);
      return false;
    }
  }
  return true;
}

namespace {

bool CreateCombineKernel(cl_kernel kernel, cl_mem luma, cl_mem input, cl_mem output, int32_t w, int32_t h) {
  if (kernel == nullptr) return false;
  if ((Arg(kernel, 0, luma) | Arg(kernel, 1, input) | Arg(kernel, 2, output) | Arg(kernel, 3, w) |
       Arg(kernel, 4, h)) != CL_SUCCESS) {
    DbgPrint("ERROR: Failed to set input m_kernel_Combine_Y arguments...\n");
    return false;
  }
  return true;
}

}  // namespace

bool CCL_HDR_1_0::CreateCLKernel() {
  return CreateMainCLKernels() &&
         CreateCombineKernel(MakeKernel(&m_kernel_Combine_Y, "CombineYToYUVA"), m_Fusion_Output_Buffer,
                             m_Input_YUVA_Buffer, m_Fusion_OutputYUVA_Buffer, m_iWidth, m_iHeight);
}

bool CCL_HDR_1_0::CreateCLKernel_Bilateral() {
  if (!CreateMainCLKernels()) return false;
  cl_kernel k = MakeKernel(&m_kernel_Bilateral_Filter, "Bilateral_Filter");
  if (k == nullptr) return false;
  if ((Arg(k, 0, m_Fusion_Output_Buffer) | Arg(k, 1, m_Bilateral_Filter_Output_Buffer) | SetBilateralArgs()) !=
      CL_SUCCESS) {
    DbgPrint("ERROR: Failed to set input m_kernel_Bilateral_Filter arguments...\n");
    return false;
  }
  return CreateCombineKernel(MakeKernel(&m_kernel_Combine_Y, "CombineYToYUVA"), m_Bilateral_Filter_Output_Buffer,
                             m_Input_YUVA_Buffer, m_Fusion_OutputYUVA_Buffer, m_iWidth, m_iHeight);
}

cl_int CCL_HDR_1_0::SetCalcLutArgs() {
  const int32_t t = m_iClaheTileSize;
  const cl_int2 tile = {{m_iWidth / t, m_iHeight / t}};
  const int32_t area = tile.s[0] * tile.s[1];
  const float lutScale = 219.0f / static_cast<float>(area);
  const int32_t clip =
      m_dClaheClipLimit > 0.0 ? std::max(1, NarrowParamToInt(area * m_dClaheClipLimit * 0.004545454545454545)) : 0;
  return Arg(m_kernel_LUT, 4, tile) | Arg(m_kernel_LUT, 5, t) | Arg(m_kernel_LUT, 6, clip) |
         Arg(m_kernel_LUT, 7, lutScale);
}

cl_int CCL_HDR_1_0::SetTransformArgs() {
  const int32_t t = m_iClaheTileSize;
  const cl_int2 tile = {{m_iWidth / t, m_iHeight / t}};
  return Arg(m_kernel_Apply_CLAHE, 8, tile) | Arg(m_kernel_Apply_CLAHE, 9, t) | Arg(m_kernel_Apply_CLAHE, 10, t);
}

cl_int CCL_HDR_1_0::SetGaussianXArgs() {
  const int32_t sigma = std::clamp(m_iSigma, 0, kMaxSigma);
  return Arg(m_kernel_GaussianFilter_X_Pass, 3, m_fGaussianNorm) | Arg(m_kernel_GaussianFilter_X_Pass, 4, sigma);
}

cl_int CCL_HDR_1_0::SetGaussianYArgs() {
  const int32_t sigma = std::clamp(m_iSigma, 0, kMaxSigma);
  return Arg(m_kernel_GaussianFilter_Y_Pass, 3, m_fGaussianNorm) | Arg(m_kernel_GaussianFilter_Y_Pass, 4, sigma);
}

cl_int CCL_HDR_1_0::SetFusionArgs() {
  return Arg(m_kernel_Fusion, 4, m_fWdrFusion) | Arg(m_kernel_Fusion, 5, m_fClaheFusion) |
         Arg(m_kernel_Fusion, 6, m_fOriginalFusion);
}

cl_int CCL_HDR_1_0::SetProcAmpArgs() {
  return Arg(m_kernel_ProcAmp, 2, m_fContrast) | Arg(m_kernel_ProcAmp, 3, m_fSaturation) |
         Arg(m_kernel_ProcAmp, 4, m_iBrightness) | Arg(m_kernel_ProcAmp, 5, m_Gamma_Table);
}

cl_int CCL_HDR_1_0::SetGammaArgs() {
  m_fInverseGamma = m_fGamma == 0.0f || m_fGamma != m_fGamma ? 1.0f : 1.0f / m_fGamma;
  return Arg(m_kernel_CreateGammaTable, 0, m_Gamma_Table) | Arg(m_kernel_CreateGammaTable, 1, m_fInverseGamma);
}

cl_int CCL_HDR_1_0::SetBilateralArgs() {
  return Arg(m_kernel_Bilateral_Filter, 2, m_iMaxNeighbour) | Arg(m_kernel_Bilateral_Filter, 3, m_CL_color_weight) |
         Arg(m_kernel_Bilateral_Filter, 4, m_CL_space_weight) | Arg(m_kernel_Bilateral_Filter, 5, m_CL_space_offset);
}

cl_int CCL_HDR_1_0::SetParamArgs() {
  return SetCalcLutArgs() | SetTransformArgs() | SetGaussianXArgs() | SetGaussianYArgs() | SetFusionArgs() |
         SetGammaArgs() | SetProcAmpArgs();
}

int CCL_HDR_1_0::Process(unsigned char* in, int pitch, unsigned char* out) {
  if (in == nullptr || out == nullptr || m_commandQueue == nullptr) return 0;
  const int rowBytes = m_iWidth * 4;
  const size_t size = static_cast<size_t>(rowBytes) * m_iHeight;
  if (WriteBufferToDevice(m_Input_YUVA_Buffer, in, size, rowBytes, m_iHeight) == 0) return 0;
  if (m_fnRunKernels && m_fnRunKernels() == 0) {
    DbgPrint("Execute CL Kernel Failed");
    return 0;
  }
  return ReadBufferFromDevice(m_ProcAmp_Output_Buffer, out, size, rowBytes, m_iHeight) != 0 ? 1 : 0;
}

// Both copies unmap whatever the copy's outcome, so a failed frame leaves no buffer mapped.
int CCL_HDR_1_0::WriteBufferToDevice(cl_mem buffer, const unsigned char* src, size_t size, int pitch, int rows) {
  cl_int error = CL_SUCCESS;
  void* mapped =
      clEnqueueMapBuffer(m_commandQueue, buffer, CL_TRUE, CL_MAP_WRITE, 0, size, 0, nullptr, nullptr, &error);
  if (error != CL_SUCCESS || mapped == nullptr) {
    DbgPrint("Failed to Map buffer ");
    return 0;
  }
  const HRESULT hr = MFCopyImage(static_cast<BYTE*>(mapped), pitch, src, pitch, static_cast<DWORD>(pitch),
                                 static_cast<DWORD>(rows));
  if (clEnqueueUnmapMemObject(m_commandQueue, buffer, mapped, 0, nullptr, nullptr) != CL_SUCCESS) {
    DbgPrint("Failed to UnMap buffer ");
    return 0;
  }
  return SUCCEEDED(hr) ? 1 : 0;
}

int CCL_HDR_1_0::ReadBufferFromDevice(cl_mem buffer, unsigned char* dst, size_t size, int pitch, int rows) {
  cl_int error = CL_SUCCESS;
  void* mapped = clEnqueueMapBuffer(m_commandQueue, buffer, CL_TRUE, CL_MAP_READ, 0, size, 0, nullptr, nullptr, &error);
  if (error != CL_SUCCESS || mapped == nullptr) {
    DbgPrint("Failed to map buffer from CL Device");
    return 0;
  }
  const HRESULT hr = MFCopyImage(dst, pitch, static_cast<const BYTE*>(mapped), pitch, static_cast<DWORD>(pitch),
                                 static_cast<DWORD>(rows));
  if (clEnqueueUnmapMemObject(m_commandQueue, buffer, mapped, 0, nullptr, nullptr) != CL_SUCCESS) {
    DbgPrint("Failed to unmap buffer from CL Device");
    return 0;
  }
  return SUCCEEDED(hr) ? 1 : 0;
}

bool CCL_HDR_1_0::Launch(cl_kernel kernel, const size_t* global, const size_t* local, const char* message) {
  if (clEnqueueNDRangeKernel(m_commandQueue, kernel, 3, nullptr, global, local, 0, nullptr, nullptr) == CL_SUCCESS)
    return true;
  DbgPrint("%s", message);
  return false;
}

namespace {

// The kernels that take eight pixels of a row per work-item run 4 x 8 work-items a group,
// 32 pixels by 8 rows.
constexpr size_t kLanes = 8;
const size_t kLaneGroup[3] = {4, 8, 1};

// Whole work-groups over n items.
size_t RoundUp(size_t n, size_t group) { return (n + group - 1) / group * group; }

}  // namespace

int CCL_HDR_1_0::RunMainKernels() {
  static const size_t kTileGroup[3] = {32, 8, 1};
  const size_t t = static_cast<size_t>(m_iClaheTileSize);
  const size_t w = static_cast<size_t>(m_iWidth), h = static_cast<size_t>(m_iHeight);
  const size_t* common = m_globalWorkSize;
  // The blur takes eight pixels of a half-size row per work-item.
  const size_t half[3] = {RoundUp(w / 2 / kLanes, m_localWorkSize[0]), RoundUp(h / 2, m_localWorkSize[1]), 1};
  const LaunchStep steps[] = {
      {m_kernel_Extract_Y, {common[0], common[1], 1}, m_localWorkSize, "ERROR: Failed to run kernel m_kernel_Extract_Y...\n"},
      {m_kernel_LUT, {t * 32, t * 8, 1}, kTileGroup, "ERROR: Failed to run kernel m_kernel_LUT...\n"},
      {m_kernel_Apply_CLAHE, {w / kLanes, h, 1}, kLaneGroup, "ERROR: Failed to run kernel m_kernel_Apply_CLAHE...\n"},
      {m_kernel_DownScale, {common[0], common[1], 1}, m_localWorkSize, "ERROR: Failed to run kernel m_kernel_DownScale...\n"},
      {m_kernel_GaussianFilter_X_Pass, {half[0], half[1], 1}, m_localWorkSize,
       "ERROR: Failed to run kernel m_kernel_GaussianFilter_X_Pass...\n"},
      {m_kernel_GaussianFilter_Y_Pass, {half[0], half[1], 1}, m_localWorkSize,
       "ERROR: Failed to run kernel m_kernel_GaussianFilter_Y_Pass...\n"},
      {m_kernel_UpScale, {common[0], common[1], 1}, m_localWorkSize, "ERROR: Failed to run kernel m_kernel_UpScale...\n"},
      {m_kernel_WDR_LUT, {common[0], common[1], 1}, m_localWorkSize, "ERROR: Failed to run kernel m_kernel_WDR_LUT...\n"},
      {m_kernel_Fusion, {common[0], common[1], 1}, m_localWorkSize, "ERROR: Failed to run kernel m_kernel_Fusion...\n"},
  };
  for (const LaunchStep& s : steps)
    if (!Launch(s.kernel, s.global, s.local, s.message)) return 0;
  return 1;
}

// Luma back into the frame, the gamma table and ProcAmp: the end of both chains.
int CCL_HDR_1_0::RunFinalKernels() {
  static const size_t kGammaGlobal[3] = {256, 1, 1};
  static const size_t kGammaLocal[3] = {8, 1, 1};
  const size_t lanes[3] = {m_globalWorkSize[0] / kLanes, m_globalWorkSize[1], 1};
  const bool ok =
      Launch(m_kernel_Combine_Y, m_globalWorkSize, m_localWorkSize, "ERROR: Failed to run kernel m_kernel_Combine_Y...\n") &&
      Launch(m_kernel_CreateGammaTable, kGammaGlobal, kGammaLocal,
             "ERROR: Failed to run kernel m_kernel_CreateGammaTable...\n") &&
      Launch(m_kernel_ProcAmp, lanes, kLaneGroup, "ERROR: Failed to run kernel m_kernel_ProcAmp...\n");
  return ok ? 1 : 0;
}

int CCL_HDR_1_0::RunKernels() { return RunMainKernels() != 0 ? RunFinalKernels() : 0; }

int CCL_HDR_1_0::RunKernels_Bilateral() {
  if (RunMainKernels() == 0) return 0;
  if (!Launch(m_kernel_Bilateral_Filter, m_globalWorkSize, m_localWorkSize,
              "ERROR: Failed to run kernel m_kernel_Bilateral_Filter...\n"))
    return 0;
  return RunFinalKernels();
}
