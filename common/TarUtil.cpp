/*
 * Packs files, streams and string lists into a tar archive and unpacks such an archive into a
 * folder. When writing, each entry is a header block followed by its data, filled up with zeros to
 * a whole block; WriteTarEnd must come once, after the last entry. When reading, one loop takes
 * header after header, holds back long names and pax values for the entry that follows them, and
 * checks the resulting path before anything is created on disk. Both directions share one rule:
 * each step must move the archive stream by exactly the data plus its padding, or the next header
 * is looked for in the wrong place.
 */
#include "common/TarUtil.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

// Also the upper limit of the copy buffers, so the size claimed by a header never decides how much
// memory is taken.
constexpr int32_t kCopyChunk = 0x20000;
// Largest GNU long name or pax header the reader takes into memory.
constexpr int64_t kMaxMetaSize = 0x100000;

// ---------------------------------------------------------------- writing helpers

int64_t PaddingOf(int64_t size) {
  // With 512-byte blocks, 1000 bytes need 24 more and 1024 need none; without the first case an
  // exact multiple would get a whole surplus block.
  return size % TarBlockSize == 0 ? 0 : TarBlockSize - size % TarBlockSize;
}

void WriteZeros(TStream& target, int64_t count) {
  static const char kZeros[TarBlockSize] = {};
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, TarBlockSize));
    target.WriteBuffer(kZeros, n);
    count -= n;
  }
}

// Unix seconds of a UTC file date; 0 when it is unknown.
int64_t UnixSecondsOf(TDateTime utc) {
  if (utc == 0) return 0;
  // The distance is treated as unsigned, so a date before 1970 gets its minus sign on the next
  // line. WriteTarHeader later raises such negative times to 0.
  int64_t seconds = SecondsBetweenDates(UnixEpochDateTime, utc);
  return utc < UnixEpochDateTime ? -seconds : seconds;
}

// ---------------------------------------------------------------- reading helpers

std::string FieldText(const uint8_t* field, size_t length) {
  // A text that fills its field completely has no closing NUL, so the search is bounded by the
  // field's length and then takes all of it.
  const void* zero = std::memchr(field, 0, length);
  size_t n = zero ? static_cast<const uint8_t*>(zero) - field : length;
  return std::string(reinterpret_cast<const char*>(field), n);
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The entry's path below the target folder with "." and empty parts left
// out (a trailing "\" kept; empty for the folder itself); false when the
// name would leave the folder: a ".." part, a drive or stream (":"), a
// rooted name. InsideTargetFolder checks what the system makes of it.
bool SafeRelativePath(const std::wstring& name, std::wstring& relative) {
  // Expects "/" already turned into "\". For example "a\.\\b\" gives "a\b\" and ".\" gives an
  // empty text. Only the exact part ".." is refused here.
  relative.clear();
  if (name.empty() || name[0] == L'\\' || name.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find(L'\\', start);
    std::wstring part = name.substr(start, end == std::wstring::npos ? end : end - start);
    if (part == L"..") return false;
    if (!part.empty() && part != L".") relative += part + L"\\";
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  // The loop puts a "\" after each kept part; it stays only when the name itself ended with one,
  // as directory entries usually do.
  if (!relative.empty() && name.back() != L'\\') relative.pop_back();
  return true;
}

// The system's full form of a path (no long-name lookup); empty on failure.
std::wstring FullPathOf(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                               nullptr);
    if (n == 0) return std::wstring();
    // On success the call returns the length without the NUL, which is below the buffer size;
    // otherwise it returns the size it needs. The retry is limited because a relative path depends
    // on the current directory, which can change between two calls.
    if (n < buffer.size()) return buffer.substr(0, n);
    buffer.assign(n + 1, L'\0');
  }
  return std::wstring();
}

// A path part that names a device wherever it is used: CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, CONIN$, CONOUT$, also with an extension and with trailing
// blanks or dots ("nul.txt", "COM1 ").
bool IsDeviceName(std::wstring part) {
  // Cutting at the first dot comes before trimming, so "COM1 .txt" becomes "COM1 " and then
  // "COM1".
  const size_t dot = part.find(L'.');
  if (dot != std::wstring::npos) part.resize(dot);
  while (!part.empty() && (part.back() == L' ' || part.back() == L'.')) part.pop_back();
  for (wchar_t& c : part) c = static_cast<wchar_t>(towupper(c));
  if (part == L"CON" || part == L"PRN" || part == L"AUX" || part == L"NUL" ||
      part == L"CONIN$" || part == L"CONOUT$")
    return true;
  // The exact length keeps longer names such as "COM10" or "COMMON" usable.
  return part.size() == 4 && (part.compare(0, 3, L"COM") == 0 || part.compare(0, 3, L"LPT") == 0) &&
         part[3] >= L'0' && part[3] <= L'9';
}

// The checks beyond the name's text: no part is a device name, and the path
// the system makes of root + relative lies inside root.
bool InsideTargetFolder(const std::wstring& root, const std::wstring& relative) {
  size_t start = 0;
  for (;;) {
    const size_t end = relative.find(L'\\', start);
    if (IsDeviceName(relative.substr(start, end == std::wstring::npos ? end : end - start)))
      return false;
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  // The trailing "\" must be part of the comparison: without it, "C:\outside\x" would count as
  // lying inside "C:\out".
  const std::wstring fullRoot = IncludeTrailingSlash(FullPathOf(root));
  const std::wstring full = FullPathOf(root + relative);
  // Covers a failed lookup of either path, and also refuses a result that is the root folder
  // itself.
  if (fullRoot.size() < 2 || full.size() <= fullRoot.size()) return false;
  return CompareFileNames(full.substr(0, fullRoot.size()), fullRoot) == 0;
}

// Advances by reading, not by seeking. The size must not be negative because it becomes the
// buffer's length; ParseOctal guarantees that for header sizes.
void SkipData(TStream& source, int64_t size) {
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(size, kCopyChunk)));
  while (size > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(size, kCopyChunk));
    source.ReadBuffer(buffer.data(), n);
    size -= n;
  }
}

// The data of a metadata entry (long name, pax header), padding skipped.
std::string ReadMetaData(TStream& source, int64_t size) {
  // Must come before the allocation, and it also keeps the size within the 32-bit count of
  // ReadBuffer.
  if (size > kMaxMetaSize) throw ETarError(L"Tar header data too large");
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0) source.ReadBuffer(data.data(), static_cast<int32_t>(size));
  SkipData(source, PaddingOf(size));
  return data;
}

// The "path" and "size" records of a pax header ("<length> <key>=<value>\n").
void ParsePaxRecords(const std::string& data, std::string& path, int64_t& size) {
  // The length counts the whole record, including its own digits, the blank and the line feed. In
  // "12 path=abc\n" the blank is at 2, so the text starts at 3 and has 12 - 2 - 2 = 8 characters:
  // "path=abc". A malformed record ends the parsing, but values found before it stay; a repeated
  // key takes the last value.
  size_t at = 0;
  while (at < data.size()) {
    size_t space = data.find(' ', at);
    if (space == std::string::npos) break;
    int64_t length = 0;
    for (size_t i = at; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9' || length > 1000000) return;
      length = length * 10 + (data[i] - '0');
    }
    // A length of 0 would leave the position unchanged and loop forever; one beyond the data would
    // read past its end.
    if (length <= 0 || at + length > data.size()) return;
    std::string record = data.substr(space + 1, at + length - space - 2);  // without "\n"
    size_t eq = record.find('=');
    if (eq != std::string::npos) {
      std::string key = record.substr(0, eq), value = record.substr(eq + 1);
      if (key == "path") path = value;
      // At most 18 digits always fit into 64 bits, so stoll cannot throw. Other values are ignored
      // and the header's size stays in force.
      if (key == "size" && !value.empty() && value.size() < 19 &&
          value.find_first_not_of("0123456789") == std::string::npos)
        size = std::stoll(value);
    }
    at += static_cast<size_t>(length);
  }
}

// Writes size bytes of the source into a new file at path; a partial file
// is removed when anything fails.
void ExtractFile(TStream& source, const std::wstring& path, int64_t size) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
  if (!file) throw Exception(L"Unable to create file " + path);
  try {
    std::vector<char> buffer(static_cast<size_t>(std::clamp<int64_t>(size, 1, kCopyChunk)));
    for (int64_t left = size; left > 0;) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
      source.ReadBuffer(buffer.data(), n);
      file->WriteBuffer(buffer.data(), n);
      left -= n;
    }
  } catch (...) {
    // The file has to be closed first, because Windows normally refuses to delete one that is
    // still open.
    file.reset();
    DeleteFileForced(path);
    throw;
  }
}

// Entry names and sizes set by GNU long-name and pax entries for the entry
// that follows them.
struct TPendingMeta {
  std::string LongName;
  std::string PaxPath;
  // -1 means no size record was seen, since 0 is a valid size.
  int64_t PaxSize = -1;
};

}  // namespace

// ---------------------------------------------------------------- writing

void InitTarParam(TTarParam& param, const std::string& name, int64_t size,
                  int64_t modifiedTime) {
  param = TTarParam{};
  param.Name = name;
  param.Permissions = tpAll;
  param.Size = size;
  param.ModifiedTime = modifiedTime;
}

// The flag sets run in the opposite direction to the mode bits: bit 0 of Permissions is 0400
// (owner read) and bit 8 is 0001, so bits 0 and 3 together give 0440. Bit 0 of Special is 04000.
uint32_t TarMode(const TTarParam& param) {
  uint32_t mode = 0;
  for (int i = 0; i < 3; ++i)
    if (param.Special & (1 << i)) mode |= 04000u >> i;
  for (int i = 0; i < 9; ++i)
    if (param.Permissions & (1 << i)) mode |= 0400u >> i;
  return mode;
}

// Writes length - 1 right-aligned digits and a closing blank, without a NUL. Value 8 with length 7
// gives four blanks, "10" and a blank. Digits that do not fit are dropped from the top, so callers
// check the range first where it matters.
void FormatOctal64(char* dest, int64_t value, int length) {
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = length - 2; i >= 0; --i) {
    dest[i] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
  // Stops before the last digit so that the value 0 still shows as "0".
  for (int i = 0; i < length - 2 && dest[i] == '0'; ++i) dest[i] = ' ';
  dest[length - 1] = ' ';
}

void FormatOctal(char* dest, uint32_t value, int length) { FormatOctal64(dest, value, length); }

// Fills an 8-byte header field: six digits, a blank and the NUL.
void FormatOctalField(char* dest, uint32_t value) {
  FormatOctal(dest, value, 7);
  dest[7] = '\0';
}

std::string CopyTarName(const std::string& name) {
  if (name.size() <= 99) return name;
  // Index 99 is the first byte to be dropped. If it continues a UTF-8 character, the cut moves
  // back to that character's first byte: a two-byte character at 98 and 99 leaves 98 bytes.
  size_t n = 99;
  while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;  // not inside a character
  return name.substr(0, n);
}

void WriteTarHeader(TStream& target, const TTarParam& param) {
  // The size field holds 11 octal digits; a larger value would silently lose its top digits in
  // FormatOctal64.
  if (param.Size < 0 || param.Size > TarMaxOctal11)
    throw ETarError(L"Tar entry too large for its header: " + Utf8ToText(param.Name));
  char h[TarBlockSize] = {};
  std::string name = CopyTarName(param.Name), link = CopyTarName(param.LinkName);
  std::memcpy(h, name.data(), name.size());
  FormatOctalField(h + 100, TarMode(param));
  FormatOctalField(h + 108, param.UserId);
  FormatOctalField(h + 116, param.GroupId);
  FormatOctal64(h + 124, param.Size, 12);
  FormatOctal64(h + 136, std::clamp<int64_t>(param.ModifiedTime, 0, TarMaxOctal11), 12);
  h[156] = TarTypeLetters[param.FileType < 11 ? param.FileType : 0];
  std::memcpy(h + 157, link.data(), link.size());
  // The checksum is defined over the header with its own field filled with blanks, so this must
  // follow all other fields and precede the summing. The sum is at most 512 * 255 = 130560, which
  // fits six octal digits.
  std::memset(h + 148, ' ', 8);
  uint32_t sum = 0;
  for (char c : h) sum += static_cast<uint8_t>(c);
  FormatOctalField(h + 148, sum);
  target.WriteBuffer(h, TarBlockSize);
}

void AddTarData(TStream& target, TStream& source, int64_t size) {
  // Copies from the start wherever the source stands; AddTarStringList relies on this, as its
  // stream is at the end after being filled.
  source.SetPosition(0);
  std::vector<char> buffer(static_cast<size_t>(std::clamp<int64_t>(size, 1, kCopyChunk)));
  int64_t left = size;
  while (left > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
    int32_t n = source.Read(buffer.data(), want);
    if (n <= 0) break;  // the source shrank: zeros for the rest
    target.WriteBuffer(buffer.data(), n);
    left -= n;
  }
  // The header has already promised the size, so exactly that much must follow. If 1000 were
  // promised and only 600 could be read, 400 zeros and 24 bytes of padding are written.
  WriteZeros(target, left + PaddingOf(size));
}

void AddTarStream(TStream& target, TStream& source, const std::string& name,
                  int64_t modifiedTime) {
  TTarParam param;
  InitTarParam(param, name, source.GetStreamSize(), modifiedTime);
  WriteTarHeader(target, param);
  AddTarData(target, source, param.Size);
}

void AddTarFile(TStream& target, const std::wstring& path, const std::string& name) {
  // Sharing for writing lets files still in use, such as open logs, be packed. The size is taken
  // once for the header; whatever the file gains afterwards is left out. A file that cannot be
  // opened adds no entry.
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead | fomShareReadWrite);
  if (!file) return;
  try {
    TTarParam param;
    InitTarParam(param, name.empty() ? TextToUtf8(ExtractFileNamePart(path)) : name,
                 file->GetStreamSize(), UnixSecondsOf(file->GetFileDate()));
    WriteTarHeader(target, param);
    AddTarData(target, *file, param.Size);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"AddTarFile");
  }
}

void AddTarStringList(TStream& target, const TUnicodeStringList& list, const std::string& name,
                      int64_t modifiedTime) {
  // The UTF-8 byte order mark lets editors recognise the encoding.
  std::string text = "\xEF\xBB\xBF" + TextToUtf8(list.GetText());
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  AddTarStream(target, stream, name, modifiedTime);
}

void WriteTarEnd(TStream& target) { WriteZeros(target, 2 * TarBlockSize); }

// ---------------------------------------------------------------- reading

bool ParseOctal(const char* field, int length, int64_t& value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(field);
  // Used for sizes beyond 11 octal digits: the first byte is only a marker, the rest is a
  // big-endian number. An ending of 02 00 00 00 00 means 2 * 2^32 bytes, or 8 GiB.
  if (length > 0 && p[0] == 0x80) {  // GNU base-256 (non-negative)
    uint64_t v = 0;
    for (int i = 1; i < length; ++i) {
      // Tested before the shift, so the result stays below 2^63 and never turns negative.
      if (v >> 55) return false;
      v = (v << 8) | p[i];
    }
    value = static_cast<int64_t>(v);
    return true;
  }
  int64_t v = 0;
  // Blanks are skipped wherever they stand and a NUL ends the number, so "  17 " gives 15 and a
  // blank field gives 0. On failure the caller's value is left untouched.
  for (int i = 0; i < length && p[i] != 0; ++i) {
    if (p[i] == ' ') continue;
    if (p[i] < '0' || p[i] > '7' || v > (INT64_MAX >> 3)) return false;
    v = v * 8 + (p[i] - '0');
  }
  value = v;
  return true;
}

bool ReadTarFileArchive(TStream& source, const std::wstring& targetFolder,
                        const TTarProgress& progress, const TTarCancel& cancel) {
  if (!ForceFolder(targetFolder)) return false;
  const std::wstring root = IncludeTrailingSlash(targetFolder);
  try {
    TPendingMeta meta;
    for (;;) {
      // Asked once per header, so a large file is finished before a cancel takes effect. Files
      // already unpacked remain.
      if (cancel && cancel()) return false;
      uint8_t h[TarBlockSize];
      source.ReadBuffer(h, TarBlockSize);
      std::string name = FieldText(h, 100);
      // The first zero block is enough to finish successfully; what follows it is not read.
      if (name.empty() && AllZero(h, TarBlockSize)) return true;  // the end block
      // The name prefix of POSIX archives (GNU's own format keeps other
      // fields there).
      std::string prefix =
          std::memcmp(h + 257, "ustar\0", 6) == 0 ? FieldText(h + 345, 155) : std::string();
      int64_t size = 0;
      if (!ParseOctal(reinterpret_cast<const char*>(h + 124), 12, size))
        throw ETarError(L"Invalid Header.Size value");
      const char type = static_cast<char>(h[156]);
      if (type == 'L') {  // GNU: the next entry's long name
        std::string data = ReadMetaData(source, size);
        meta.LongName = data.substr(0, data.find('\0'));
        continue;
      }
      if (type == 'x') {  // pax: records for the next entry
        ParsePaxRecords(ReadMetaData(source, size), meta.PaxPath, meta.PaxSize);
        continue;
      }
      // Skipping leaves the pending values alone, so a long link name may stand between a long
      // name and its entry.
      if (type == 'K' || type == 'g') {  // long link name, pax global header
        SkipData(source, size + PaddingOf(size));
        continue;
      }
      // The order sets the priority: a pax path beats a GNU long name, which beats the header's
      // own name with its prefix.
      if (!prefix.empty()) name = prefix + "/" + name;
      if (!meta.LongName.empty()) name = meta.LongName;
      if (!meta.PaxPath.empty()) name = meta.PaxPath;
      // Has to happen before any data is read, because this size decides where the next header
      // begins.
      if (meta.PaxSize >= 0) size = meta.PaxSize;
      // Cleared here so that the values apply to one entry only.
      meta = TPendingMeta{};

      std::wstring unixName = Utf8ToText(name), relative;
      // Must precede the path checks, which split at "\" only.
      std::replace(unixName.begin(), unixName.end(), L'/', L'\\');
      if (!SafeRelativePath(unixName, relative))
        throw ETarError(L"Tar entry name leaves the target folder: " + unixName);
      if (relative.empty()) {
        if (type == '5') continue;  // the archive's own root, "./"
        throw ETarError(L"Tar entry without a name");
      }
      if (!InsideTargetFolder(root, relative))
        throw ETarError(L"Tar entry name leaves the target folder: " + unixName);
      const std::wstring path = root + relative;
      std::wstring folder = ExtractFolderPart(path);
      // ExtractFolderPart of "a\b" would yield just the parent, so a directory entry uses its
      // whole path.
      if (type == '5' && size == 0) folder = path;  // a directory, also without "/"
      // Creates parent folders as well, since an archive need not contain entries for them.
      if (!ForceFolder(folder)) return false;
      if (type == '5' && size == 0) continue;
      ExtractFile(source, path, size);
      SkipData(source, PaddingOf(size));
      if (progress) {
        int64_t position = source.GetPosition();
        // The total is never reported below the current position, so progress cannot exceed 100
        // percent.
        progress(position, std::max(source.GetStreamSize(), position));
      }
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"ReadTarFileArchive");
    return false;
  }
}
