// TarUtil: tar archives written into and read from a stream (normally a
// gzip stream of CompressUtil.h, giving ".tar.gz" data without a temporary
// tar file).
//
// Writing: old-style (pre-POSIX) headers with octal fields padded by spaces,
// each entry's data padded with zeros to whole 512-byte blocks, and two zero
// blocks at the end (WriteTarEnd). An entry holds exactly the size written in
// its header: a source that shrinks while it is copied is padded with zeros,
// one that grows is cut, so a log file that is being written cannot corrupt
// the entries after it. Sizes of 8 GiB and more do not fit the header and are
// refused.
//   TGZIPCompressionStream gz(file, 9);
//   AddTarFile(gz, logPath);
//   WriteTarEnd(gz);
//
// Reading (ReadTarFileArchive): extracts every entry below a target folder
// until the archive's end block. Entry names that would leave the folder
// ("..", a drive, a leading "\" or "/", any ":"), names with a device part
// (CON, NUL, COM1, "nul.txt" ...) and names whose full path as the system
// resolves it does not lie inside the target folder are refused and stop the
// extraction with false. Also reads the POSIX name prefix, GNU long names
// and base-256 sizes, and the path and size records of pax headers, so that
// archives of GNU tar and Python's tarfile extract as made.
//
// Threads: no state; the streams belong to the calling thread.
// Errors: the writers raise the target's errors (AddTarFile logs and
// swallows them); the reader logs every error with "ReadTarFileArchive" and
// answers false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/Exceptions.h"
#include "common/Streams.h"
#include "common/StringLists.h"

// Special flags (mode bits 0o4000, 0o2000, 0o1000).
constexpr uint8_t tspSetUserId = 0x01;
constexpr uint8_t tspSetGroupId = 0x02;
constexpr uint8_t tspSticky = 0x04;
// Permission flags, bit i = mode bit 0o400 >> i (owner read ... others
// execute).
constexpr uint16_t tpOwnerRead = 0x001;
constexpr uint16_t tpOwnerWrite = 0x002;
constexpr uint16_t tpOwnerExecute = 0x004;
constexpr uint16_t tpGroupRead = 0x008;
constexpr uint16_t tpGroupWrite = 0x010;
constexpr uint16_t tpGroupExecute = 0x020;
constexpr uint16_t tpOthersRead = 0x040;
constexpr uint16_t tpOthersWrite = 0x080;
constexpr uint16_t tpOthersExecute = 0x100;
constexpr uint16_t tpAll = 0x1FF;

// Index of FileType in TarTypeLetters: 0 regular file ... 5 directory.
constexpr const char* TarTypeLetters = "01234567DMV";
constexpr int64_t TarBlockSize = 512;
// Sizes and times must stay below 8^11 (eleven octal digits).
constexpr int64_t TarMaxOctal11 = (int64_t{1} << 33) - 1;

// "Invalid Header.Size value", an unsafe entry name, a size the header
// cannot hold.
class ETarError : public Exception {
 public:
  using Exception::Exception;
};

struct TTarParam {
  std::string Name;  // UTF-8, "/" as separator
  uint8_t Special = 0;
  uint16_t Permissions = 0;
  uint32_t UserId = 0;
  uint32_t GroupId = 0;
  int64_t Size = 0;
  int64_t ModifiedTime = 0;  // Unix seconds (UTC)
  uint8_t FileType = 0;
  std::string LinkName;  // UTF-8
};

// A regular file: all permissions (0o777), owner 0, the given values.
void InitTarParam(TTarParam& param, const std::string& name, int64_t size,
                  int64_t modifiedTime);
// The mode bits of Special and Permissions.
uint32_t TarMode(const TTarParam& param);

// Octal field of length L: L-1 digit positions (leading zeros as spaces,
// the last digit always written) and a space. Digits above the field's
// width are not written.
void FormatOctal(char* dest, uint32_t value, int length);
void FormatOctal64(char* dest, int64_t value, int length);
// An 8-byte field: FormatOctal with length 7 and a zero byte.
void FormatOctalField(char* dest, uint32_t value);
// At most 99 bytes of name, not cutting a UTF-8 character.
std::string CopyTarName(const std::string& name);
// Reads an octal field (spaces skipped, a zero byte ends it) or a GNU
// base-256 number; false for any other byte.
bool ParseOctal(const char* field, int length, int64_t& value);

// The 512-byte header of param. Raises ETarError for a size of 8 GiB or more
// (negative times are written as 0, too large ones as the largest value).
void WriteTarHeader(TStream& target, const TTarParam& param);
// Copies exactly size bytes of source from its start, zeros for what the
// source no longer has, then the padding to a whole block.
void AddTarData(TStream& target, TStream& source, int64_t size);
// One regular-file entry with the source's whole content.
void AddTarStream(TStream& target, TStream& source, const std::string& name,
                  int64_t modifiedTime);
// One entry with a file's content (read while others may write it), named
// name or, when empty, the file's name. A file that cannot be opened is
// skipped silently; other errors are logged ("AddTarFile") and swallowed.
void AddTarFile(TStream& target, const std::wstring& path, const std::string& name = "");
// The list's text (lines joined by CR LF) as UTF-8 with a byte-order mark.
void AddTarStringList(TStream& target, const TUnicodeStringList& list,
                      const std::string& name, int64_t modifiedTime);
// The two zero blocks that end the archive.
void WriteTarEnd(TStream& target);

// (position, size) of the source after each extracted file.
using TTarProgress = std::function<void(int64_t position, int64_t size)>;
// True stops the extraction (result false).
using TTarCancel = std::function<bool()>;

// True when the archive was read to its end block. False when the target
// folder cannot be made, on cancel, and after any error (logged), among
// them an unsafe entry name and data that end before the end block. Files
// extracted before an error stay; the file being written is removed.
bool ReadTarFileArchive(TStream& source, const std::wstring& targetFolder,
                        const TTarProgress& progress = nullptr,
                        const TTarCancel& cancel = nullptr);
