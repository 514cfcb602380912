#include <mferror.h>
#include <mfapi.h>
#include <pipeline/RecordedFrames.h>

#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace lumetra::pipeline {
namespace {

constexpr uintmax_t kMaxStreamFile = 1ull << 30;
constexpr DWORD kErrorReadFault = 30;  // the file shrank after it was opened

class CRawYuy2File final : public IRecordedFrames {
 public:
  CRawYuy2File(std::ifstream file, CameraFormat format, UINT64 frames)
      : m_file(std::move(file)), m_format(format), m_frames(frames) {}
  CameraFormat Format() const override { return m_format; }
  UINT64 FrameCount() const override { return m_frames; }
  HRESULT Frame(UINT64 index, std::vector<BYTE>* bytes) override {
    if (index >= m_frames) return E_INVALIDARG;
    const size_t frameBytes = static_cast<size_t>(m_format.width) * 2 * m_format.height;
    std::lock_guard lock(m_mutex);
    bytes->resize(frameBytes);
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(index * frameBytes));
    if (!m_file.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(frameBytes)))
      return HRESULT_FROM_WIN32(kErrorReadFault);
    return S_OK;
  }

 private:
  std::mutex m_mutex;
  std::ifstream m_file;
  CameraFormat m_format;
  UINT64 m_frames;
};

class CMjpgStream final : public IRecordedFrames {
 public:
  CMjpgStream(std::vector<BYTE> data, std::vector<std::pair<size_t, size_t>> images, CameraFormat format)
      : m_data(std::move(data)), m_images(std::move(images)), m_format(format) {}
  CameraFormat Format() const override { return m_format; }
  UINT64 FrameCount() const override { return m_images.size(); }
  HRESULT Frame(UINT64 index, std::vector<BYTE>* bytes) override {
    if (index >= m_images.size()) return E_INVALIDARG;
    const auto [offset, length] = m_images[index];
    bytes->assign(m_data.begin() + offset, m_data.begin() + offset + length);
    return S_OK;
  }

 private:
  std::vector<BYTE> m_data;
  std::vector<std::pair<size_t, size_t>> m_images;
  CameraFormat m_format;
};

// The end of the JPEG image whose SOI is at `start`, or 0 when it is incomplete or malformed.
size_t JpegImageEnd(const BYTE* d, size_t size, size_t start) {
  size_t i = start + 2;
  // Marker segments up to the start of scan: FF xx, then a big-endian length that counts itself.
  for (;;) {
    while (i < size && d[i] == 0xFF && i + 1 < size && d[i + 1] == 0xFF) ++i;  // fill bytes
    if (i + 4 > size || d[i] != 0xFF) return 0;
    const BYTE marker = d[i + 1];
    if (marker == 0xD9) return i + 2;  // an image without scan data
    if (marker == 0xD8 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) return 0;
    const size_t length = (static_cast<size_t>(d[i + 2]) << 8) | d[i + 3];
    if (length < 2 || i + 2 + length > size) return 0;
    i += 2 + length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: FF 00 is a stuffed byte and FF D0..D7 a restart marker; any other
    // marker ends the scan (another scan of a progressive image, or the EOI).
    for (;;) {
      while (i < size && d[i] != 0xFF) ++i;
      if (i + 1 >= size) return 0;
      const BYTE next = d[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
        i += next == 0xFF ? 1 : 2;
        continue;
      }
      if (next == 0xD9) return i + 2;
      break;  // a marker segment follows: back to the outer walk
    }
  }
}

}  // namespace

std::vector<std::pair<size_t, size_t>> FindJpegImages(const BYTE* data, size_t size) {
  std::vector<std::pair<size_t, size_t>> images;
  size_t i = 0;
  while (i + 1 < size) {
    if (data[i] == 0xFF && data[i + 1] == 0xD8) {
      const size_t end = JpegImageEnd(data, size, i);
      if (end) {
        images.emplace_back(i, end - i);
        i = end;
        continue;
      }
    }
    ++i;
  }
  return images;
}

HRESULT OpenRawYuy2File(const std::string& path, UINT32 width, UINT32 height, std::shared_ptr<IRecordedFrames>* frames) {
  if (!frames) return E_POINTER;
  if (width == 0 || height == 0 || (width & 1) || width > 16384 || height > 16384) return MF_E_INVALID_FILE_FORMAT;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const uintmax_t frameBytes = static_cast<uintmax_t>(width) * 2 * height;
  if (size / frameBytes == 0) return MF_E_INVALID_FILE_FORMAT;
  std::ifstream file(path, std::ios::binary);
  if (!file) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *frames = std::make_shared<CRawYuy2File>(std::move(file), CameraFormat{MFVideoFormat_YUY2, width, height},
                                           static_cast<UINT64>(size / frameBytes));
  return S_OK;
}

HRESULT OpenMjpgStreamFile(const std::string& path, std::shared_ptr<IRecordedFrames>* frames) {
  if (!frames) return E_POINTER;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (size > kMaxStreamFile) return MF_E_INVALID_FILE_FORMAT;
  std::vector<BYTE> data(static_cast<size_t>(size));
  std::ifstream file(path, std::ios::binary);
  if (!file || !file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto images = FindJpegImages(data.data(), data.size());
  if (images.empty()) return MF_E_INVALID_FILE_FORMAT;
  tjhandle tj = tjInitDecompress();
  if (!tj) return E_OUTOFMEMORY;
  int firstWidth = 0, firstHeight = 0;
  HRESULT hr = S_OK;
  for (size_t n = 0; n < images.size() && SUCCEEDED(hr); ++n) {
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, data.data() + images[n].first, static_cast<unsigned long>(images[n].second), &w, &h,
                            &subsampling, &colorspace) != 0 ||
        w <= 0 || h <= 0) {
      hr = MF_E_INVALID_FILE_FORMAT;
    } else if (n == 0) {
      firstWidth = w;
      firstHeight = h;
    } else if (w != firstWidth || h != firstHeight) {
      hr = MF_E_INVALID_FILE_FORMAT;
    }
  }
  tjDestroy(tj);
  if (FAILED(hr)) return hr;
  CameraFormat format{MFVideoFormat_MJPG, static_cast<UINT32>(firstWidth), static_cast<UINT32>(firstHeight)};
  *frames = std::make_shared<CMjpgStream>(std::move(data), std::move(images), format);
  return S_OK;
}

}  // namespace lumetra::pipeline
