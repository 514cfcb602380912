// The face detector of a streaming start: the cascade travels in the module as a ZIP archive,
// is unpacked into a folder of this start's own in the temporary folder, loaded, and removed
// again. The module runs inside someone else's process, so nothing here moves the process's
// current directory or touches a file it did not create itself.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "AutoSceneDetector.h"
#include "DbgPrint.h"
#include "FaceDetection.h"
#include "FileUtils.h"
#include "KeyValueFile.h"
#include "Mft0.h"
#include "ModuleUtils.h"
#include "ZipReader.h"

namespace {

constexpr WORD kCascadeArchiveResource = 211;
constexpr char kCascadeArchiveType[] = "ZIP";
constexpr char kCascadeName[] = "haarcascade_frontalface_alt2.xml";
constexpr char kArchiveName[] = "haarcascade_frontalface_alt2.zip";
// Names already taken (by another start, another process, or something planted) are skipped;
// past this many in a row the temporary folder is not usable.
constexpr int kFolderAttempts = 16;

// The files of one set-up, removed when it ends however it ends.
class CCascadeFolder {
 public:
  CCascadeFolder() = default;
  CCascadeFolder(const CCascadeFolder&) = delete;
  CCascadeFolder& operator=(const CCascadeFolder&) = delete;
  ~CCascadeFolder() {
    if (m_path.empty()) return;
    DeleteFileA(Path(kCascadeName).c_str());
    DeleteFileA(Path(kArchiveName).c_str());
    RemoveDirectoryA(m_path.c_str());
  }

  // Makes a new folder in the temporary folder. CreateDirectoryA fails on any name that exists,
  // a link included, so everything inside is this set-up's own. Returns the failure text, or
  // null.
  const char* Create() {
    char temp[MAX_PATH] = {};
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) return "Temporary folder unavailable.";
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
      char name[MAX_PATH];
      const int n = std::snprintf(name, sizeof name, "%sLumetra-face-%lu-%u", temp,
                                  static_cast<unsigned long>(GetCurrentProcessId()), counter.fetch_add(1) + 1);
      // Room for the folder's separator and the longest file name inside it.
      if (n < 0 || static_cast<size_t>(n) + 1 + sizeof kCascadeName >= MAX_PATH) return "Temporary folder unavailable.";
      if (CreateDirectoryA(name, nullptr)) {
        m_path = name;
        return nullptr;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return "Temporary folder not writable.";
    }
    return "Temporary folder not writable.";
  }

  std::string Path(const char* name) const { return m_path + "/" + name; }
  const std::string& Folder() const { return m_path; }

 private:
  std::string m_path;
};

// Unpacks the archive's cascade member into the folder. Returns the failure text, or null.
const char* UnpackCascade(const std::string& archive, const std::string& folder) {
  CZipReader reader;
  if (reader.Open(archive.c_str(), folder.c_str()) != kZipOk) return "Archive cannot be opened.";
  ZipEntryInfo count{};
  if (reader.GetItem(-1, &count) != kZipOk) return "Archive cannot be read.";
  for (int32_t i = 0; i < count.index; ++i) {
    ZipEntryInfo entry{};
    if (reader.GetItem(i, &entry) != kZipOk) return "Archive cannot be read.";
    if (std::strcmp(entry.name, kCascadeName) != 0) continue;
    return reader.UnzipItem(i, kCascadeName) == kZipOk ? nullptr : "Cascade cannot be extracted.";
  }
  return "Cascade not in the archive.";
}

}  // namespace

void CMft0::InitAi() {
  DbgPrintIf(m_iDbgLog, "Zorv : *******Init_Ai*******");
  // A detector of an earlier start is never kept: the analyzer must not follow a face that
  // this start's detector did not see.
  DropFaceDetection();

  CKeyValueFile settings;
  settings.Load(m_strIniPath);
  // The raw percentages: the detector takes them as they are written.
  int32_t squareX = 0, squareY = 0, squareW = 0, squareH = 0;
  settings.GetInt(&squareX, "Square_xcoord");
  settings.GetInt(&squareY, "Square_ycoord");
  settings.GetInt(&squareW, "Square_width");
  settings.GetInt(&squareH, "Square_height");

  std::unique_ptr<CFaceDetection> detector;
  const char* failure = nullptr;
  {
    CCascadeFolder folder;
    failure = folder.Create();
    const std::string archive = folder.Path(kArchiveName);
    if (failure == nullptr) {
      ExtractResourceToFile(archive, kCascadeArchiveResource, kCascadeArchiveType);
      if (FileExists(archive) == 0) failure = "File does not exist.";
    }
    if (failure == nullptr) failure = UnpackCascade(archive, folder.Folder());
    if (failure == nullptr) {
      detector = std::make_unique<CFaceDetection>(static_cast<int>(m_uWidth), static_cast<int>(m_uHeight), squareX,
                                                  squareY, squareW, squareH, folder.Path(kCascadeName));
      if (!detector->IsLoaded()) failure = "Face detector not loaded.";
    }
  }
  if (failure != nullptr) {
    // Streaming goes on without faces; the scene analyzer keeps its plain reference level.
    DbgPrintShort("InitAi::%s", failure);
    return;
  }
  m_pFaceDetection = std::move(detector);
  if (m_pSceneDetector) {
    CFaceDetection* source = m_pFaceDetection.get();
    m_pSceneDetector->m_fnFaceLuma = [source] { return source->GetFaceLuma(); };
  }
  DbgPrintIf(m_iDbgLog, "Zorv : *******Init_Ai OK *******");
}

void CMft0::DropFaceDetection() {
  if (m_pSceneDetector) m_pSceneDetector->m_fnFaceLuma = nullptr;
  m_pFaceDetection.reset();
}
