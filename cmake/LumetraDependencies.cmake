# Required and optional dependencies, all from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
# The GDI stand-in draws the overlay text with FreeType.
find_package(Freetype REQUIRED)
# Debian ships OpenCV's CMake package only with the all-modules libopencv-dev; the
# modules used here come from their own -dev packages, so their targets are made directly.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc objdetect imgcodecs videoio)
  find_library(OpenCV_${module}_LIBRARY opencv_${module} REQUIRED)
  add_library(opencv_${module} SHARED IMPORTED GLOBAL)
  set_target_properties(opencv_${module} PROPERTIES
    IMPORTED_LOCATION ${OpenCV_${module}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OpenCV_INCLUDE_DIR})
endforeach()
file(STRINGS ${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp _cv_version REGEX "#define CV_VERSION_(MAJOR|MINOR|REVISION) ")
string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*REVISION +([0-9]+).*" "\\1.\\2.\\3" OpenCV_VERSION "${_cv_version}")
find_package(TBB REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

lumetra_summary_line("OpenCV ${OpenCV_VERSION}, oneTBB ${TBB_VERSION}, zlib ${ZLIB_VERSION_STRING}")

# OpenCV's frontal-face Haar cascade (opencv-data): the module carries it as its cascade
# archive. Without it the module builds with no archive and streams without face detection.
find_file(LUMETRA_FACE_CASCADE haarcascade_frontalface_alt2.xml
  PATHS /usr/share/opencv4/haarcascades /usr/share/opencv/haarcascades NO_DEFAULT_PATH)
if(LUMETRA_FACE_CASCADE)
  set(LUMETRA_HAVE_FACE_CASCADE TRUE)
else()
  set(LUMETRA_HAVE_FACE_CASCADE FALSE)
endif()
lumetra_summary_line("Face cascade: ${LUMETRA_FACE_CASCADE}")

# Optional backends: a missing one builds the module without that engine.
find_package(OpenCL QUIET)
set(LUMETRA_HAVE_OPENCL ${OpenCL_FOUND})
find_package(Vulkan QUIET)
if(Vulkan_FOUND)
  set(LUMETRA_HAVE_VULKAN ON)
else()
  set(LUMETRA_HAVE_VULKAN OFF)
endif()
find_program(GLSLANG_VALIDATOR glslangValidator)
pkg_check_modules(MFX QUIET IMPORTED_TARGET libmfx)
set(LUMETRA_HAVE_MFX ${MFX_FOUND})
pkg_check_modules(TURBOJPEG QUIET IMPORTED_TARGET libturbojpeg)

lumetra_summary_line("OpenCL: ${LUMETRA_HAVE_OPENCL}")
lumetra_summary_line("Vulkan: ${LUMETRA_HAVE_VULKAN} (glslangValidator: ${GLSLANG_VALIDATOR}), Direct3D 11 on Vulkan: ${LUMETRA_HAVE_VULKAN}")
lumetra_summary_line("libmfx: ${LUMETRA_HAVE_MFX}")
lumetra_summary_line("libturbojpeg: ${TURBOJPEG_FOUND}, FreeType: ${FREETYPE_FOUND}")
lumetra_summary_line("Sanitizers: ${LUMETRA_SANITIZE}")
