# Required and optional dependencies, all from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc objdetect imgcodecs)
find_package(TBB REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

lumetra_summary_line("OpenCV ${OpenCV_VERSION}, oneTBB ${TBB_VERSION}, zlib ${ZLIB_VERSION_STRING}")

# Optional backends: a missing one builds the module without that engine.
find_package(OpenCL QUIET)
set(LUMETRA_HAVE_OPENCL ${OpenCL_FOUND})
find_package(Vulkan QUIET)
set(LUMETRA_HAVE_VULKAN ${Vulkan_FOUND})
find_program(GLSLANG_VALIDATOR glslangValidator)
pkg_check_modules(MFX QUIET IMPORTED_TARGET libmfx)
set(LUMETRA_HAVE_MFX ${MFX_FOUND})
pkg_check_modules(TURBOJPEG QUIET IMPORTED_TARGET libturbojpeg)
find_package(Freetype QUIET)

lumetra_summary_line("OpenCL: ${LUMETRA_HAVE_OPENCL}")
lumetra_summary_line("Vulkan: ${LUMETRA_HAVE_VULKAN} (glslangValidator: ${GLSLANG_VALIDATOR})")
lumetra_summary_line("libmfx: ${LUMETRA_HAVE_MFX}")
lumetra_summary_line("libturbojpeg: ${TURBOJPEG_FOUND}, FreeType: ${FREETYPE_FOUND}")
lumetra_summary_line("Sanitizers: ${LUMETRA_SANITIZE}")
