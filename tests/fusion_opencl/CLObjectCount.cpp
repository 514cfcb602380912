#include "CLObjectCount.h"

#include <CL/cl.h>
#include <dlfcn.h>

#include <atomic>

namespace cltest {
namespace {

std::atomic<long> g_live[kKindCount];

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

template <class Handle>
Handle Made(Handle handle, CLObjectKind kind) {
  if (handle != nullptr) ++g_live[kind];
  return handle;
}

cl_int Released(cl_int result, CLObjectKind kind) {
  if (result == CL_SUCCESS) --g_live[kind];
  return result;
}

}  // namespace

long LiveCLObjects(CLObjectKind kind) { return g_live[kind]; }

}  // namespace cltest

using cltest::Made;
using cltest::Next;
using cltest::Released;

extern "C" {

cl_context clCreateContextFromType(const cl_context_properties* properties, cl_device_type type,
                                   void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* user,
                                   cl_int* error) {
  static auto next = Next<decltype(&clCreateContextFromType)>("clCreateContextFromType");
  return Made(next(properties, type, notify, user, error), cltest::kContexts);
}

cl_int clReleaseContext(cl_context context) {
  static auto next = Next<decltype(&clReleaseContext)>("clReleaseContext");
  return Released(next(context), cltest::kContexts);
}

cl_command_queue clCreateCommandQueue(cl_context context, cl_device_id device, cl_command_queue_properties properties,
                                      cl_int* error) {
  static auto next = Next<decltype(&clCreateCommandQueue)>("clCreateCommandQueue");
  return Made(next(context, device, properties, error), cltest::kQueues);
}

cl_int clReleaseCommandQueue(cl_command_queue queue) {
  static auto next = Next<decltype(&clReleaseCommandQueue)>("clReleaseCommandQueue");
  return Released(next(queue), cltest::kQueues);
}

cl_program clCreateProgramWithBinary(cl_context context, cl_uint count, const cl_device_id* devices,
                                     const size_t* lengths, const unsigned char** binaries, cl_int* status,
                                     cl_int* error) {
  static auto next = Next<decltype(&clCreateProgramWithBinary)>("clCreateProgramWithBinary");
  return Made(next(context, count, devices, lengths, binaries, status, error), cltest::kPrograms);
}

cl_int clReleaseProgram(cl_program program) {
  static auto next = Next<decltype(&clReleaseProgram)>("clReleaseProgram");
  return Released(next(program), cltest::kPrograms);
}

cl_kernel clCreateKernel(cl_program program, const char* name, cl_int* error) {
  static auto next = Next<decltype(&clCreateKernel)>("clCreateKernel");
  return Made(next(program, name, error), cltest::kKernels);
}

cl_int clReleaseKernel(cl_kernel kernel) {
  static auto next = Next<decltype(&clReleaseKernel)>("clReleaseKernel");
  return Released(next(kernel), cltest::kKernels);
}

cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* error) {
  static auto next = Next<decltype(&clCreateBuffer)>("clCreateBuffer");
  return Made(next(context, flags, size, host, error), cltest::kBuffers);
}

cl_int clReleaseMemObject(cl_mem buffer) {
  static auto next = Next<decltype(&clReleaseMemObject)>("clReleaseMemObject");
  return Released(next(buffer), cltest::kBuffers);
}

}  // extern "C"
