// Media Foundation platform functions, media-type GUIDs and attribute helpers used by the
// module and the capture pipeline.
#pragma once
#include <windows.h>
#include <mfobjects.h>
#include <mferror.h>
#include <mftransform.h>

// ---- start-up -----------------------------------------------------------------------------
constexpr ULONG MF_SDK_VERSION = 0x0002;
constexpr ULONG MF_API_VERSION = 0x0070;
constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
constexpr DWORD MFSTARTUP_FULL = 0;
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// ---- object creation ----------------------------------------------------------------------
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT MFCreateSample(IMFSample** ppIMFSample);
// A 1-D buffer of cbMaxLength bytes, current length 0, 16-byte aligned.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
// As MFCreateMemoryBuffer, aligned to fAlignmentFlags + 1 bytes (one of the MF_*_ALIGNMENT values).
HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD fAlignmentFlags, IMFMediaBuffer** ppBuffer);
// A 2-D buffer for one uncompressed video frame of the FOURCC or D3DFORMAT dwFourCC (YUY2, UYVY,
// NV12, RGB32, ARGB32, RGB24). Rows start MF_2D_BUFFER_PITCH_ALIGNMENT-aligned, so the pitch can
// exceed the row length; fBottomUp (RGB formats only) stores the first row last with a negative
// pitch. Its current length is the contiguous frame size.
HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer);
constexpr DWORD MF_2D_BUFFER_PITCH_ALIGNMENT = 64;

constexpr DWORD MF_1_BYTE_ALIGNMENT = 0x00000000;
constexpr DWORD MF_2_BYTE_ALIGNMENT = 0x00000001;
constexpr DWORD MF_4_BYTE_ALIGNMENT = 0x00000003;
constexpr DWORD MF_8_BYTE_ALIGNMENT = 0x00000007;
constexpr DWORD MF_16_BYTE_ALIGNMENT = 0x0000000f;
constexpr DWORD MF_32_BYTE_ALIGNMENT = 0x0000001f;
constexpr DWORD MF_64_BYTE_ALIGNMENT = 0x0000003f;
constexpr DWORD MF_128_BYTE_ALIGNMENT = 0x0000007f;
constexpr DWORD MF_256_BYTE_ALIGNMENT = 0x000000ff;
constexpr DWORD MF_512_BYTE_ALIGNMENT = 0x000001ff;

// Copies dwLines rows of dwWidthInBytes bytes between two strided images. A negative stride
// walks upward from the given first row. Fails with E_POINTER for a missing image and with
// E_INVALIDARG when a stride is shorter than the row, so rows would overlap.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines);

// ---- packed attribute values --------------------------------------------------------------
inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow) {
  return (static_cast<UINT64>(unHigh) << 32) | unLow;
}
inline void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32* punHigh, UINT32* punLow) {
  *punHigh = static_cast<UINT32>(unPacked >> 32);
  *punLow = static_cast<UINT32>(unPacked);
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unHigh32,
                                             UINT32 unLow32) {
  return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unHigh32, unLow32));
}
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punHigh32,
                                             UINT32* punLow32) {
  UINT64 unPacked = 0;
  HRESULT hr = pAttributes->GetUINT64(guidKey, &unPacked);
  if (FAILED(hr)) return hr;
  Unpack2UINT32AsUINT64(unPacked, punHigh32, punLow32);
  return hr;
}
// MF_MT_FRAME_SIZE and its kin: width in the upper 32 bits, height in the lower.
inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth, UINT32 unHeight) {
  return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unWidth, unHeight);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth, UINT32* punHeight) {
  return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punWidth, punHeight);
}
// MF_MT_FRAME_RATE, MF_MT_PIXEL_ASPECT_RATIO: numerator upper, denominator lower.
inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator) {
  return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unNumerator, unDenominator);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punNumerator,
                                   UINT32* punDenominator) {
  return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punNumerator, punDenominator);
}
inline UINT32 MFGetAttributeUINT32(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unDefault) {
  UINT32 unRet = 0;
  return FAILED(pAttributes->GetUINT32(guidKey, &unRet)) ? unDefault : unRet;
}
inline UINT64 MFGetAttributeUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT64 unDefault) {
  UINT64 unRet = 0;
  return FAILED(pAttributes->GetUINT64(guidKey, &unRet)) ? unDefault : unRet;
}
inline double MFGetAttributeDouble(IMFAttributes* pAttributes, REFGUID guidKey, double fDefault) {
  double fRet = 0;
  return FAILED(pAttributes->GetDouble(guidKey, &fRet)) ? fDefault : fRet;
}

// ---- FOURCCs and media-type GUIDs ---------------------------------------------------------
#define FCC(ch4)                                                                        \
  ((((DWORD)(ch4) & 0xFF) << 24) | (((DWORD)(ch4) & 0xFF00) << 8) |                     \
   (((DWORD)(ch4) & 0xFF0000) >> 8) | (((DWORD)(ch4) & 0xFF000000) >> 24))
#ifndef MAKEFOURCC
#define MAKEFOURCC(ch0, ch1, ch2, ch3)                                                   \
  ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) | ((DWORD)(BYTE)(ch2) << 16) |        \
   ((DWORD)(BYTE)(ch3) << 24))
#endif
// Video subtypes are the FOURCC (or D3DFORMAT) in the first field of the base GUID
// {xxxxxxxx-0000-0010-8000-00AA00389B71}.
#define DEFINE_MEDIATYPE_GUID(name, format) \
  DEFINE_GUID(name, format, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71)

constexpr DWORD D3DFMT_R8G8B8 = 20;
constexpr DWORD D3DFMT_A8R8G8B8 = 21;
constexpr DWORD D3DFMT_X8R8G8B8 = 22;

DEFINE_MEDIATYPE_GUID(MFMediaType_Video, 0x73646976);  // 'vids'
DEFINE_MEDIATYPE_GUID(MFMediaType_Audio, 0x73647561);  // 'auds'
DEFINE_MEDIATYPE_GUID(MFVideoFormat_YUY2, 0x32595559);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_UYVY, 0x59565955);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_NV12, 0x3231564E);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MJPG, 0x47504A4D);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_RGB24, D3DFMT_R8G8B8);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_ARGB32, D3DFMT_A8R8G8B8);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_RGB32, D3DFMT_X8R8G8B8);

// ---- media-type attributes ----------------------------------------------------------------
DEFINE_GUID(MF_MT_MAJOR_TYPE, 0x48eba18e, 0xf8c9, 0x4687, 0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f);
DEFINE_GUID(MF_MT_SUBTYPE, 0xf7e34c9a, 0x42e8, 0x4714, 0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5);
DEFINE_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT, 0xc9173739, 0x5e56, 0x461c, 0xb7, 0x13, 0x46, 0xfb, 0x99, 0x5c, 0xb9, 0x5f);
DEFINE_GUID(MF_MT_FIXED_SIZE_SAMPLES, 0xb8ebefaf, 0xb718, 0x4e04, 0xb0, 0xa9, 0x11, 0x67, 0x75, 0xe3, 0x32, 0x1b);
DEFINE_GUID(MF_MT_COMPRESSED, 0x3afd0cee, 0x18f2, 0x4ba5, 0xa1, 0x10, 0x8b, 0xea, 0x50, 0x2e, 0x1f, 0x92);
DEFINE_GUID(MF_MT_SAMPLE_SIZE, 0xdad3ab78, 0x1990, 0x408b, 0xbc, 0xe2, 0xeb, 0xa6, 0x73, 0xda, 0xcc, 0x10);
DEFINE_GUID(MF_MT_USER_DATA, 0xb6bc765f, 0x4c3b, 0x40a4, 0xbd, 0x51, 0x25, 0x35, 0xb6, 0x6f, 0xe0, 0x9d);
// UINT64 packed: width << 32 | height.
DEFINE_GUID(MF_MT_FRAME_SIZE, 0x1652c33d, 0xd6b2, 0x4012, 0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d);
// UINT64 packed ratios: numerator << 32 | denominator.
DEFINE_GUID(MF_MT_FRAME_RATE, 0xc459a2e8, 0x3d2c, 0x4e44, 0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0);
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MAX, 0xe3371d41, 0xb4cf, 0x4a05, 0xbd, 0x4e, 0x20, 0xb8, 0x8b, 0xb2, 0xc4, 0xd6);
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MIN, 0xd2e7558c, 0xdc1f, 0x403f, 0x9a, 0x72, 0xd2, 0x8b, 0xb1, 0xeb, 0x3b, 0x5e);
DEFINE_GUID(MF_MT_PIXEL_ASPECT_RATIO, 0xc6376a1e, 0x8d0a, 0x4027, 0xbe, 0x45, 0x6d, 0x9a, 0x0a, 0xd3, 0x9b, 0xb6);
// UINT32, an MFVideoInterlaceMode.
DEFINE_GUID(MF_MT_INTERLACE_MODE, 0xe2724bb8, 0xe676, 0x4806, 0xb4, 0xb2, 0xa8, 0xd6, 0xef, 0xb4, 0x4c, 0xcd);
// UINT32 holding a signed stride in bytes (negative for bottom-up images).
DEFINE_GUID(MF_MT_DEFAULT_STRIDE, 0x644b4e48, 0x1e02, 0x4516, 0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6);
DEFINE_GUID(MF_MT_AVG_BITRATE, 0x20332624, 0xfb0d, 0x4d9e, 0xbd, 0x4e, 0xcb, 0xf6, 0x78, 0x6c, 0x10, 0x2e);
DEFINE_GUID(MF_MT_VIDEO_NOMINAL_RANGE, 0xc21b8ee5, 0xb956, 0x4071, 0x8d, 0xaf, 0x32, 0x5e, 0xdf, 0x5c, 0xab, 0x11);
DEFINE_GUID(MF_MT_YUV_MATRIX, 0x3e23d450, 0x2c75, 0x4d25, 0xa0, 0x0e, 0xb9, 0x16, 0x70, 0xd1, 0x23, 0x27);

// ---- transform attributes kept in mfapi.h on the platform ---------------------------------
// UINT32: non-zero when the transform accepts a new media type while streaming.
DEFINE_GUID(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 0x53476a11, 0x3f13, 0x49fb, 0xac, 0x42, 0xee, 0x27, 0x33, 0xc9, 0x67, 0x41);

// ---- transform categories and enumeration flags -------------------------------------------
DEFINE_GUID(MFT_CATEGORY_VIDEO_DECODER, 0xd6c02d4b, 0x6833, 0x45b4, 0x97, 0x1a, 0x05, 0xa4, 0xb0, 0x4b, 0xab, 0x91);
DEFINE_GUID(MFT_CATEGORY_VIDEO_ENCODER, 0xf79eac7d, 0xe545, 0x4387, 0xbd, 0xee, 0xd6, 0x47, 0xd7, 0xbd, 0xe4, 0x2a);
DEFINE_GUID(MFT_CATEGORY_VIDEO_PROCESSOR, 0x302ea3fc, 0xaa5f, 0x47f9, 0x9f, 0x7a, 0xc2, 0x18, 0x8b, 0xb1, 0x63, 0x02);

enum _MFT_ENUM_FLAG {
  MFT_ENUM_FLAG_SYNCMFT = 0x00000001,
  MFT_ENUM_FLAG_ASYNCMFT = 0x00000002,
  MFT_ENUM_FLAG_HARDWARE = 0x00000004,
  MFT_ENUM_FLAG_FIELDOFUSE = 0x00000008,
  MFT_ENUM_FLAG_LOCALMFT = 0x00000010,
  MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x00000020,
  MFT_ENUM_FLAG_SORTANDFILTER = 0x00000040,
  MFT_ENUM_FLAG_ALL = 0x0000003F,
};

// Finds transforms by category and by one input and one output type (null, or a GUID_NULL
// subtype, matches any). The platform provides the MJPG video decoder (MJPG to YUY2). Flags 0
// stands for SYNCMFT | LOCALMFT | SORTANDFILTER; with LOCALMFT the transforms this process
// registered with MFTRegisterLocal are listed too, before the platform's own. The array and
// its activation objects belong to the caller: release each and free the array with
// CoTaskMemFree.
HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate, UINT32* pnumMFTActivate);

// Registers a transform for this process only, made by its class factory: MFTEnumEx with
// MFT_ENUM_FLAG_LOCALMFT finds it by category and by any of its input and output types. Flags
// say what kind it is (MFT_ENUM_FLAG_ASYNCMFT or HARDWARE; otherwise synchronous). The
// registration holds a reference on the factory until MFTUnregisterLocal.
HRESULT MFTRegisterLocal(IClassFactory* pClassFactory, REFGUID guidCategory, LPCWSTR pszName, UINT32 Flags,
                         UINT32 cInputTypes, const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                         const MFT_REGISTER_TYPE_INFO* pOutputTypes);
// Removes every local registration of that factory (null: all of them);
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when there was none.
HRESULT MFTUnregisterLocal(IClassFactory* pClassFactory);
