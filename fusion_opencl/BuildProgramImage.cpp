// Build-time tool: compiles the engine's OpenCL C source for the build machine's OpenCL device
// and writes the program binary, framed (ProgramImage.h), that the module carries as its
// resource "OPENCL" 215.
//
//   lumetra_build_clprogram SOURCE.cl OUTPUT PLATFORM-NAME DEVICE-TYPE
//
// Without such a platform or device the output is an empty file (the engine's Init then fails
// cleanly), so a build machine without OpenCL still builds. A source that does not compile
// fails the build, with the compiler's log.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CLPlatform.h"
#include "ProgramImage.h"

namespace {

// The options the engine's program is defined with.
constexpr char kBuildOptions[] = "-cl-std=CL1.2 -cl-kernel-arg-info";

bool WriteFile(const char* path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int NoDevice(const char* output, const char* why) {
  std::fprintf(stderr, "lumetra_build_clprogram: %s; the OpenCL program image is left empty\n", why);
  return WriteFile(output, {}) ? 0 : 1;
}

std::string BuildLog(cl_program program, cl_device_id device) {
  size_t size = 0;
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  std::string log(size, '\0');
  if (size > 0) clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  return log;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lumetra_build_clprogram SOURCE.cl OUTPUT PLATFORM-NAME DEVICE-TYPE\n");
    return 2;
  }
  const char* sourcePath = argv[1];
  const char* output = argv[2];
  cl_device_type type = 0;
  if (!ParseCLDeviceType(argv[4], &type)) {
    std::fprintf(stderr, "lumetra_build_clprogram: unknown device type '%s'\n", argv[4]);
    return 2;
  }
  std::ifstream in(sourcePath, std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fprintf(stderr, "lumetra_build_clprogram: cannot read %s\n", sourcePath);
    return 1;
  }

  cl_platform_id platform = FindCLPlatform(argv[3]);
  if (platform == nullptr) return NoDevice(output, "no OpenCL platform of that name");
  cl_device_id device = nullptr;
  cl_uint devices = 0;
  if (clGetDeviceIDs(platform, type, 1, &device, &devices) != CL_SUCCESS || devices == 0)
    return NoDevice(output, "the platform has no device of that type");

  cl_int error = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  if (context == nullptr) return NoDevice(output, "no context on the device");
  const char* text = source.c_str();
  const size_t length = source.size();
  cl_program program = clCreateProgramWithSource(context, 1, &text, &length, &error);
  int result = 1;
  if (program != nullptr && clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr) == CL_SUCCESS) {
    size_t size = 0;
    clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr);
    std::vector<unsigned char> binary(size);
    unsigned char* pointer = binary.data();
    if (size > 0 && clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof pointer, &pointer, nullptr) == CL_SUCCESS &&
        WriteFile(output, FrameProgramImage(binary))) {
      result = 0;
    } else {
      std::fprintf(stderr, "lumetra_build_clprogram: the runtime gave no program binary\n");
    }
  } else {
    std::fprintf(stderr, "lumetra_build_clprogram: %s does not build:\n%s\n", sourcePath,
                 program != nullptr ? BuildLog(program, device).c_str() : "no program object");
  }
  if (program != nullptr) clReleaseProgram(program);
  clReleaseContext(context);
  return result;
}
