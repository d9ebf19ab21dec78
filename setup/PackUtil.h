// PackUtil: the archive writers of the problem-report packs.
// TAbstractArchiveCreator is the interface the report thread writes to;
// TTarCreator writes a tar archive into a gzip compression stream (not
// owned), so the pack is a .tar.gz built without a temporary file.
//
// Entry times are Unix seconds (UTC); a time before 1970 is written as 0.
// Entry names use "/" as separator and are UTF-8.
//
// Threads: one writer belongs to one thread (the report thread).
#pragma once

#include <cstdint>
#include <string>

#include "common/BaseObject.h"
#include "common/CompressUtil.h"
#include "common/Streams.h"
#include "common/StringLists.h"

class TAbstractArchiveCreator : public TObject {
 public:
  // Closes the archive (Close).
  ~TAbstractArchiveCreator() override;

  // ---- virtual operations, in order
  virtual void Finish();
  // An empty name: the file's own name. A file that cannot be opened for
  // reading (other writers allowed) is left out without a message.
  virtual void AddFile(const std::wstring& path, const std::wstring& name) = 0;
  virtual void AddStream(TStream& stream, const std::wstring& name, int64_t unixTime) = 0;

  // A text entry: the byte-order mark EF BB BF and the UTF-8 bytes.
  void AddText(const std::string& utf8, const std::wstring& name, int64_t unixTime);
  // The list's lines joined with CR LF, as a text entry.
  void AddStringList(const TUnicodeStringList& list, const std::wstring& name, int64_t unixTime);
  // Every "\" becomes "/", then UTF-8.
  static std::string EntryName(const std::wstring& name);
  // Finish, once.
  void Close();

 protected:
  bool FClosed = false;
};

class TTarCreator : public TAbstractArchiveCreator {
 public:
  explicit TTarCreator(TGZIPCompressionStream& target) : FTarget(target) {}
  ~TTarCreator() override;

  void Finish() override;
  void AddFile(const std::wstring& path, const std::wstring& name) override;
  void AddStream(TStream& stream, const std::wstring& name, int64_t unixTime) override;

 private:
  TGZIPCompressionStream& FTarget;
};
