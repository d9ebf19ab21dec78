/*
 * Saves a tool's data by writing a temporary file beside the target and swapping it in, and reads
 * such files back whole. WriteToolDataFile does its steps in a fixed order: temporary file,
 * optional backup, swap; a failure in one of them removes the temporary file and returns false.
 * TToolDataFile adds a memory of paths that loaded badly, which decides whether Replace asks for
 * the backup.
 */
#include "client/tools/ToolDataFile.h"

#include <windows.h>

#include <exception>
#include <memory>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"

namespace {

// Writes the bytes to a new file at temp and flushes it; false (the file
// removed) when any step fails.
bool WriteTempFile(const std::wstring& temp, const std::string& bytes, const std::wstring& tag) {
  auto file = OpenFileStream(temp, fomCreate | fomShareExclusive);
  if (!file) {
    GlobalDebug().LastError(L"cannot create " + temp, tag);
    return false;
  }
  try {
    if (!bytes.empty()) file->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    file->SetSize(file->GetPosition());
    // The data must be on the disk before the swap; otherwise a power loss could leave the new
    // name on unwritten content.
    if (!FlushFileBuffers(file->Handle())) {
      GlobalDebug().LastError(L"cannot flush " + temp, tag);
      // The stream holds the file exclusively, so it is closed before the delete.
      file.reset();
      DeleteFileForced(temp);
      return false;
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, tag);
    file.reset();
    DeleteFileForced(temp);
    return false;
  }
  return true;
}

}  // namespace

bool WriteToolDataFile(const std::wstring& path, const std::string& bytes, bool keepBackup,
                       const std::wstring& tag) {
  // WriteBuffer takes a signed 32-bit count, so larger content is refused before anything is
  // touched.
  if (bytes.size() > 0x7FFFFFFF) return false;
  ForceFolder(ExcludeTrailingSlash(ExtractFolderPart(path)));
  const std::wstring temp = path + L"~tmp";
  if (!WriteTempFile(temp, bytes, tag)) return false;
  if (keepBackup && FileExistsTimed(path) &&
      !CopyFileW(path.c_str(), (path + L".bak").c_str(), FALSE)) {
    // What could not be read stays for the player (or support) to recover.
    GlobalDebug().LastError(L"cannot keep " + path + L".bak", tag);
    DeleteFileForced(temp);
    return false;
  }
  // The read-only attribute is cleared only after a first swap has failed, and the swap is then
  // tried once more.
  if (!SwapInFile(temp, path) &&
      !(IsReadOnlyFile(path) && ClearReadOnly(path) && SwapInFile(temp, path))) {
    GlobalDebug().LastError(L"cannot replace " + path, tag);
    DeleteFileForced(temp);
    return false;
  }
  return true;
}

bool ReadToolDataFile(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead);
  if (!file) return false;
  const int64_t size = file->GetStreamSize();
  if (size < 0 || size > 0x7FFFFFFF) return false;
  bytes.resize(static_cast<size_t>(size));
  int32_t done = 0;
  // One read may return fewer bytes than asked, so the loop goes on until the size is reached or
  // nothing more comes.
  while (done < size) {
    const int32_t n = file->Read(bytes.data() + done, static_cast<int32_t>(size - done));
    if (n <= 0) break;
    done += n;
  }
  bytes.resize(static_cast<size_t>(done));
  return done == size;
}

// ---------------------------------------------------------------- TToolDataFile

void TToolDataFile::MarkIncomplete(const std::wstring& path) {
  // Upper case makes the lookup ignore case, as Windows file names do; a relative and a full path
  // to one file remain different keys.
  FIncomplete.insert(UpperCaseText(path));
}

bool TToolDataFile::IsMarkedIncomplete(const std::wstring& path) const {
  return FIncomplete.count(UpperCaseText(path)) != 0;
}

bool TToolDataFile::Replace(const std::wstring& path, TMemoryStream& content,
                            const std::wstring& tag) {
  const std::string bytes = content.Size() > 0
                                ? std::string(static_cast<const char*>(content.Memory()),
                                              static_cast<size_t>(content.Size()))
                                : std::string();
  if (!WriteToolDataFile(path, bytes, IsMarkedIncomplete(path), tag)) return false;
  // Clearing the mark only after success means a failed save is retried with the backup, and later
  // saves do not overwrite the rescued .bak with newer content.
  FIncomplete.erase(UpperCaseText(path));
  return true;
}
