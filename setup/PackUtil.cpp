/*
 * Turns files, streams and text into archive entries. AddStringList joins its lines and goes
 * through AddText, which goes through AddStream, so a concrete writer supplies only the file and
 * stream operations and the archive's end. Close writes that end once.
 */
#include "setup/PackUtil.h"

#include <algorithm>

#include "common/DebugUtil.h"
#include "common/TarUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

TAbstractArchiveCreator::~TAbstractArchiveCreator() = default;

void TAbstractArchiveCreator::Finish() {}

void TAbstractArchiveCreator::Close() {
  if (FClosed) return;
  // Set before Finish, so a Finish that throws is not run again by the destructor.
  FClosed = true;
  Finish();
}

std::string TAbstractArchiveCreator::EntryName(const std::wstring& name) {
  std::wstring slashed = name;
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  return TextToUtf8(slashed);
}

void TAbstractArchiveCreator::AddText(const std::string& utf8, const std::wstring& name,
                                      int64_t unixTime) {
  TMemoryStream stream;
  stream.WriteBuffer("\xEF\xBB\xBF", 3);
  if (!utf8.empty()) stream.WriteBuffer(utf8.data(), static_cast<int32_t>(utf8.size()));
  // Writing left the position at the end; the entry has to be read from its start.
  stream.SetPosition(0);
  AddStream(stream, name, unixTime);
}

void TAbstractArchiveCreator::AddStringList(const TUnicodeStringList& list,
                                            const std::wstring& name, int64_t unixTime) {
  std::wstring text;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i > 0) text += L"\r\n";
    text += list.Get(i);
  }
  AddText(TextToUtf8(text), name, unixTime);
}

TTarCreator::~TTarCreator() {
  try {
    // Called here because a virtual call from the base destructor would no longer reach this
    // class's Finish. The target stream must still exist.
    Close();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TTarCreator");
  }
}

void TTarCreator::Finish() { WriteTarEnd(FTarget); }

void TTarCreator::AddFile(const std::wstring& path, const std::wstring& name) {
  AddTarFile(FTarget, path, name.empty() ? std::string() : EntryName(name));
}

void TTarCreator::AddStream(TStream& stream, const std::wstring& name, int64_t unixTime) {
  AddTarStream(FTarget, stream, EntryName(name), std::max<int64_t>(unixTime, 0));
}
