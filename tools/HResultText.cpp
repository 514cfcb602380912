#include "HResultText.h"

#include <mferror.h>
#include <objbase.h>

#include <cstdio>

namespace {

struct Known {
  HRESULT hr;
  const char* name;
  const char* meaning;
};

constexpr HRESULT Win32(DWORD code) { return static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u); }

// The results a run can meet: the pipeline's, the module's and the platform's own.
const Known kKnown[] = {
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "not enough memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {E_POINTER, "E_POINTER", "a required pointer is missing"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object does not offer the interface"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module does not offer the class"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "the registered module cannot be found"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "the registered module cannot be loaded"},
    {MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE", "the media type is not supported"},
    {MF_E_INVALIDTYPE, "MF_E_INVALIDTYPE", "the data type is not valid"},
    {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST", "the request is not valid in the current state"},
    {MF_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER", "the stream number is not valid"},
    {MF_E_NOTACCEPTING, "MF_E_NOTACCEPTING", "the transform is not accepting input"},
    {MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED", "the object is not initialised"},
    {MF_E_NO_MORE_TYPES, "MF_E_NO_MORE_TYPES", "no more media types"},
    {MF_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL", "the buffer is too small"},
    {MF_E_INVALID_FILE_FORMAT, "MF_E_INVALID_FILE_FORMAT", "the file is not in a format that can be read"},
    {MF_E_INVALID_STREAM_DATA, "MF_E_INVALID_STREAM_DATA", "the stream data is not valid"},
    {MF_E_UNEXPECTED, "MF_E_UNEXPECTED", "unexpected Media Foundation failure"},
    {MF_E_END_OF_STREAM, "MF_E_END_OF_STREAM", "the stream has ended"},
    {MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS, "MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS", "the sample has more than one buffer"},
    {MF_E_TRANSFORM_TYPE_NOT_SET, "MF_E_TRANSFORM_TYPE_NOT_SET", "the transform's media types are not set"},
    {MF_E_TRANSFORM_NEED_MORE_INPUT, "MF_E_TRANSFORM_NEED_MORE_INPUT", "the transform needs more input"},
    {MF_E_TRANSFORM_STREAM_CHANGE, "MF_E_TRANSFORM_STREAM_CHANGE", "the transform's output type changed"},
    {MF_E_TRANSFORM_ASYNC_LOCKED, "MF_E_TRANSFORM_ASYNC_LOCKED", "the transform is asynchronous"},
    {MF_E_HW_MFT_FAILED_START_STREAMING, "MF_E_HW_MFT_FAILED_START_STREAMING", "the device transform could not start streaming"},
    {Win32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", "the file cannot be found"},
    {Win32(ERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND", "the path cannot be found"},
    {Win32(ERROR_DISK_FULL), "ERROR_DISK_FULL", "the disk is full"},
    {Win32(ERROR_KEY_DELETED), "ERROR_KEY_DELETED", "the registry key was deleted while open"},
    {Win32(ERROR_REGISTRY_IO_FAILED), "ERROR_REGISTRY_IO_FAILED", "the registry could not be written"},
};

}  // namespace

std::string DescribeHResult(HRESULT hr) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(hr));
  for (const Known& k : kKnown)
    if (k.hr == hr) return std::string(number) + " " + k.name + " (" + k.meaning + ")";
  return std::string(number) + (FAILED(hr) ? " (an error without a description here)" : "");
}
