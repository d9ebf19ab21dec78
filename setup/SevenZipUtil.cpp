/*
 * Lists and unpacks archives through the 7-Zip library, which calls back into the small COM
 * objects defined here to read, write and report. Opening joins one file or a series of volumes
 * into one input stream, tries the passwords and loads the properties of the items. Items start
 * out unselected, so the caller marks the wanted ones between Open and Extract. During Extract the
 * library gets output streams for the files, then reports result codes, and a closing pass logs
 * the failures and deletes incomplete files. Owner events can redirect paths and streams or cancel
 * the work.
 */
#include "setup/SevenZipUtil.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <exception>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FormatUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"

namespace {

const wchar_t* const Tag = L"SevenZip:";
// The result of a file item whose extraction has not reported its end.
constexpr uint8_t UnfinishedResult = 255;
// Without an OnWriteError handler a short write is tried this many more
// times before the item fails.
constexpr int DefaultWriteRetries = 3;

std::wstring BoolText(bool value) { return value ? L"True" : L"False"; }

// Logs a failed library call; S_OK passes.
bool CheckSevenZipResult(HRESULT result, const std::wstring& label) {
  // S_FALSE counts as a failure here too, although the SUCCEEDED macro would accept it; the
  // library answers it when a file is not an archive it can read.
  if (result == S_OK) return true;
  GlobalDebug().LastError(label + L": " + IntToHexWidth8(static_cast<uint32_t>(result)), Tag,
                          true);
  return false;
}

// ---- companion objects: reference counted, with a plain back-reference to
// their TSevenZipDecompress (which outlives every library call).
class TMyInterfacedObject {
 public:
  virtual ~TMyInterfacedObject() = default;

 protected:
  ULONG Ref() { return ++FRefCount; }
  ULONG Unref() {
    ULONG count = --FRefCount;
    if (count == 0) delete this;
    return count;
  }
  // Hands out the interface when the identifiers match. The caller passes self already cast to
  // that interface, since with several bases the interface pointers of one object differ, and the
  // reference is counted through it, as COM asks of QueryInterface.
  template <class I>
  static bool Answer(REFIID asked, const GUID& id, I* self, void** out) {
    if (!IsEqualGUID(asked, id)) return false;
    *out = self;
    self->AddRef();
    return true;
  }

 private:
  // Starts at 0, not 1: whoever creates an object calls AddRef at once, and the last matching
  // Release brings the count back to 0 and deletes the object.
  std::atomic<ULONG> FRefCount{0};
};

// Presents a list of streams as one continuous file. Parts of 100 and 50 bytes get the ranges 0 to
// 100 and 100 to 150, each end excluded, so position 120 lies at offset 20 of the second part.
class TSevenZipInArchiveStream : public IInStream, public IStreamGetSize, TMyInterfacedObject {
 public:
  struct TSevenZipInSize {
    int64_t Start = 0;
    int64_t End = 0;
    int64_t Size = 0;
  };

  explicit TSevenZipInArchiveStream(TStreamDynArray streams) : FStreams(std::move(streams)) {
    for (const auto& stream : FStreams) {
      TSevenZipInSize size;
      size.Start = FTotal;
      size.Size = stream->GetStreamSize();
      size.End = size.Start + size.Size;
      FTotal = size.End;
      FSizes.push_back(size);
    }
  }

  HRESULT __stdcall QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IInStream is the way to IUnknown here, because IStreamGetSize has an IUnknown base of its
    // own and a bare cast would be ambiguous; one fixed choice also keeps the object's COM
    // identity.
    if (Answer(id, IID_IUnknown, static_cast<IInStream*>(this), out) ||
        Answer(id, IID_ISequentialInStream, static_cast<IInStream*>(this), out) ||
        Answer(id, IID_IInStream, static_cast<IInStream*>(this), out) ||
        Answer(id, IID_IStreamGetSize, static_cast<IStreamGetSize*>(this), out))
      return S_OK;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return Ref(); }
  ULONG __stdcall Release() override { return Unref(); }

  // Goes on over part borders until the request is met or PartRead gives nothing. An end of data
  // is no failure: the library gets S_OK with a smaller count, down to 0.
  HRESULT __stdcall Read(void* data, uint32_t size, uint32_t* processedSize) override {
    uint32_t total = 0;
    try {
      while (total < size) {
        uint32_t got = PartRead(static_cast<uint8_t*>(data) + total, size - total);
        if (got == 0) break;
        total += got;
      }
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, Tag);
      if (processedSize) *processedSize = total;
      return E_FAIL;
    }
    if (processedSize) *processedSize = total;
    return S_OK;
  }

  // Moves just the number; no part is touched until the next read. A position outside the data is
  // accepted and makes PartRead return 0.
  HRESULT __stdcall Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
    if (origin == 0) FPosition = offset;
    else if (origin == 1) FPosition += offset;
    else if (origin == 2) FPosition = FTotal + offset;
    if (newPosition) *newPosition = static_cast<uint64_t>(FPosition);
    return S_OK;
  }

  HRESULT __stdcall GetSize(uint64_t* size) override {
    if (size) *size = static_cast<uint64_t>(FTotal);
    return S_OK;
  }

 private:
  uint32_t PartRead(uint8_t* data, uint32_t size) {
    if (FPosition < 0 || FPosition >= FTotal) return 0;
    for (size_t i = 0; i < FSizes.size(); ++i) {
      // The first part whose end lies beyond the position holds it; this also steps over empty
      // parts.
      if (FSizes[i].End <= FPosition) continue;
      TStream& stream = *FStreams[i];
      if (stream.Seek(FPosition - FSizes[i].Start, soBeginning) < 0) return 0;
      int64_t left = FSizes[i].End - FPosition;
      // Limited to the rest of this part and to what the signed 32-bit count can hold, so a read
      // across a border takes two rounds: with parts of 100 and 50 bytes, 30 bytes at position 90
      // come as 10, then 20.
      int32_t ask = static_cast<int32_t>(std::min<int64_t>({size, left, INT32_MAX}));
      int32_t got = stream.Read(data, ask);
      if (got <= 0) return 0;
      FPosition += got;
      return static_cast<uint32_t>(got);
    }
    return 0;
  }

  TStreamDynArray FStreams;
  std::vector<TSevenZipInSize> FSizes;
  int64_t FTotal = 0;
  int64_t FPosition = 0;
};

class TSevenZipDecompressOutStream : public IOutStream, TMyInterfacedObject {
 public:
  TSevenZipDecompressOutStream(TSevenZipDecompress& owner, const std::wstring& path,
                               std::unique_ptr<TStream> stream, uint32_t index)
      : FOwner(owner), FStream(std::move(stream)), FIndex(index), FPath(path) {}
  // Runs at the library's last Release: FileDone offers the stream to the handler, sets the file's
  // time and closes it.
  ~TSevenZipDecompressOutStream() override { FOwner.FileDone(FStream, FIndex); }

  HRESULT __stdcall QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Answer(id, IID_IUnknown, static_cast<IOutStream*>(this), out) ||
        Answer(id, IID_ISequentialOutStream, static_cast<IOutStream*>(this), out) ||
        Answer(id, IID_IOutStream, static_cast<IOutStream*>(this), out))
      return S_OK;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return Ref(); }
  ULONG __stdcall Release() override { return Unref(); }

  HRESULT __stdcall Write(const void* data, uint32_t size, uint32_t* processedSize) override {
    if (processedSize) *processedSize = 0;
    if (!FStream) return S_FALSE;
    try {
      // A request above 2,147,483,647 bytes is cut to that size; the count reported back tells the
      // library how much was taken.
      int32_t ask = static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX));
      // Remembered so that a retry can write the whole block again from its start, over the part a
      // short write left.
      int64_t position = FStream->Seek(0, soCurrent);
      int32_t written = FStream->Write(data, ask);
      bool notDiskFull = true;
      // Without a handler the rounds 0, 1 and 2 each wait 50 ms and write again, and round 3 gives
      // up: four writes in all and 150 ms of waiting. With a handler there is no limit or pause
      // here; it decides each time.
      for (int retry = 0; written < ask; ++retry) {
        if (GetLastError() == ERROR_DISK_FULL) notDiskFull = false;
        bool again = FOwner.OnWriteError ? FOwner.CallWriteError(*FStream, notDiskFull)
                                         : retry < DefaultWriteRetries;
        if (!again) break;
        if (!FOwner.OnWriteError) Sleep(50);
        FStream->Seek(position, soBeginning);
        written = FStream->Write(data, ask);
      }
      if (processedSize) *processedSize = static_cast<uint32_t>(std::max(written, 0));
      if (written < ask) {
        GlobalDebug().LastError(L"Write error " + std::to_wstring(written) + L"<>" +
                                    std::to_wstring(ask) + L" " + FPath,
                                Tag, true);
        return E_FAIL;
      }
      return S_OK;
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, Tag);
      return E_FAIL;
    }
  }

  HRESULT __stdcall Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
    if (!FStream) return S_FALSE;
    try {
      int64_t position = FStream->Seek(offset, static_cast<TSeekOrigin>(origin));
      if (position < 0) return E_FAIL;
      if (newPosition) *newPosition = static_cast<uint64_t>(position);
      return S_OK;
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, Tag);
      return E_FAIL;
    }
  }

  HRESULT __stdcall SetSize(uint64_t newSize) override {
    if (!FStream) return S_FALSE;
    try {
      FStream->SetSize(static_cast<int64_t>(newSize));
      return S_OK;
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, Tag);
      return E_FAIL;
    }
  }

 private:
  TSevenZipDecompress& FOwner;
  std::unique_ptr<TStream> FStream;
  uint32_t FIndex;
  std::wstring FPath;
};

// The library frees the returned BSTR, as COM has it for output values. With no password set it is
// an empty text, still an allocation, so a null result here means that memory ran out.
HRESULT AnswerPassword(const TSevenZipDecompress& owner, BSTR* password) {
  if (!password) return E_POINTER;
  *password = SysAllocString(owner.CurrentPassword().c_str());
  return *password ? S_OK : E_OUTOFMEMORY;
}

int64_t ValueOrMinus1(const uint64_t* value) {
  return value ? static_cast<int64_t>(*value) : -1;
}

// Serves the library while an archive is being opened. It answers for passwords as well, because
// an archive with encrypted names needs one before its items can be listed.
class TSevenZipOpenCallback : public IArchiveOpenCallback,
                              public ICryptoGetTextPassword,
                              TMyInterfacedObject {
 public:
  explicit TSevenZipOpenCallback(TSevenZipDecompress& owner) : FOwner(owner) {}

  HRESULT __stdcall QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Answer(id, IID_IUnknown, static_cast<IArchiveOpenCallback*>(this), out) ||
        Answer(id, IID_IArchiveOpenCallback, static_cast<IArchiveOpenCallback*>(this), out) ||
        Answer(id, IID_ICryptoGetTextPassword, static_cast<ICryptoGetTextPassword*>(this), out))
      return S_OK;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return Ref(); }
  ULONG __stdcall Release() override { return Unref(); }

  HRESULT __stdcall SetTotal(const uint64_t* files, const uint64_t* bytes) override {
    return FOwner.CallTotal(ValueOrMinus1(files), ValueOrMinus1(bytes)) ? S_OK : E_ABORT;
  }
  HRESULT __stdcall SetCompleted(const uint64_t* files, const uint64_t* bytes) override {
    return FOwner.CallProgress(ValueOrMinus1(files), ValueOrMinus1(bytes)) ? S_OK : E_ABORT;
  }
  HRESULT __stdcall CryptoGetTextPassword(BSTR* password) override {
    return AnswerPassword(FOwner, password);
  }

 private:
  TSevenZipDecompress& FOwner;
};

// Serves one extraction at a time: GetStream names the item, and the progress and result calls
// that follow carry no index, so FItem remembers it for them.
class TSevenZipExtractCallback : public IArchiveExtractCallback,
                                 public ICryptoGetTextPassword,
                                 TMyInterfacedObject {
 public:
  explicit TSevenZipExtractCallback(TSevenZipDecompress& owner) : FOwner(owner) {}

  HRESULT __stdcall QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* self = static_cast<IArchiveExtractCallback*>(this);
    if (Answer(id, IID_IUnknown, self, out) || Answer(id, IID_IProgress, self, out) ||
        Answer(id, IID_IArchiveExtractCallback, self, out) ||
        Answer(id, IID_ICryptoGetTextPassword, static_cast<ICryptoGetTextPassword*>(this), out))
      return S_OK;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return Ref(); }
  ULONG __stdcall Release() override { return Unref(); }

  HRESULT __stdcall SetTotal(uint64_t total) override {
    return FOwner.CallTotal(FOwner.Count(), static_cast<int64_t>(total)) ? S_OK : E_ABORT;
  }
  HRESULT __stdcall SetCompleted(const uint64_t* completed) override {
    return FOwner.CallProgress(FItem.load(), ValueOrMinus1(completed)) ? S_OK : E_ABORT;
  }
  HRESULT __stdcall GetStream(uint32_t index, ISequentialOutStream** stream,
                              int32_t askMode) override {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    FItem = index;
    // Items that are only tested, or passed over to reach later ones in a solid block, need no
    // output. FItem is already set, because a result may be reported for them too.
    if (askMode == SevenZipAskTest || askMode == SevenZipAskSkip) return S_OK;
    return FOwner.MakeItemStream(index, stream);
  }
  HRESULT __stdcall PrepareOperation(int32_t) override { return S_OK; }
  HRESULT __stdcall SetOperationResult(int32_t result) override {
    FOwner.SetItemResult(FItem.load(), result);
    return S_OK;
  }
  HRESULT __stdcall CryptoGetTextPassword(BSTR* password) override {
    return AnswerPassword(FOwner, password);
  }

 private:
  TSevenZipDecompress& FOwner;
  // UINT32_MAX stands for no item yet; SetItemResult drops it because it lies beyond the item
  // count.
  std::atomic<uint32_t> FItem{UINT32_MAX};
};

// Names and values handed to ISetProperties, in parallel.
class TSevenZipProperties : public TObject {
 public:
  ~TSevenZipProperties() override {
    for (PROPVARIANT& value : FValues) PropVariantClear(&value);
  }
  void AddUInt32(const std::wstring& name, uint32_t value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    Add(name, v);
  }
  // Copies just the structure, so a string in it belongs to this object afterwards and the caller
  // must not clear it.
  void Add(const std::wstring& name, const PROPVARIANT& value) {
    FNames.push_back(name);
    FValues.push_back(value);
  }
  HRESULT Apply(ISetProperties* setter) {
    if (FNames.empty()) return S_OK;
    std::vector<const wchar_t*> names;
    for (const std::wstring& name : FNames) names.push_back(name.c_str());
    return setter->SetProperties(names.data(), FValues.data(),
                                 static_cast<uint32_t>(FValues.size()));
  }

 private:
  std::vector<std::wstring> FNames;
  std::vector<PROPVARIANT> FValues;
};

bool IsZeroTime(const FILETIME& time) {
  return time.dwLowDateTime == 0 && time.dwHighDateTime == 0;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Makes a path absolute and resolves "..". The buffer has 1,040 characters; a failure or a longer
// path gives an empty text, which IsPathInsideFolder takes as a refusal.
std::wstring FullPathOf(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) return std::wstring();
  return std::wstring(buffer, n);
}

}  // namespace

// ---- property values

bool SevenZipPropToText(const PROPVARIANT& value, std::wstring& out) {
  // An absent property passes as empty text; a type with no text form here, such as a file time,
  // fails and leaves the text empty.
  out.clear();
  switch (value.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR:
      if (value.bstrVal) out.assign(value.bstrVal, SysStringLen(value.bstrVal));
      return true;
    case VT_I1: out = std::to_wstring(value.cVal); return true;
    case VT_I2: out = std::to_wstring(value.iVal); return true;
    case VT_I4: out = std::to_wstring(value.lVal); return true;
    case VT_INT: out = std::to_wstring(value.intVal); return true;
    case VT_I8: out = std::to_wstring(value.hVal.QuadPart); return true;
    case VT_UI1: out = std::to_wstring(value.bVal); return true;
    case VT_UI2: out = std::to_wstring(value.uiVal); return true;
    case VT_UI4: out = std::to_wstring(value.ulVal); return true;
    case VT_UINT: out = std::to_wstring(value.uintVal); return true;
    case VT_UI8: out = std::to_wstring(value.uhVal.QuadPart); return true;
    default: return false;
  }
}

namespace {

// Integer property as a signed 64-bit value with the flag of an unsigned
// 64-bit value above INT64_MAX.
bool PropToInteger(const PROPVARIANT& value, int64_t& out, bool& bigUnsigned) {
  bigUnsigned = false;
  switch (value.vt) {
    case VT_I1: out = value.cVal; return true;
    case VT_I2: out = value.iVal; return true;
    case VT_I4: out = value.lVal; return true;
    case VT_INT: out = value.intVal; return true;
    case VT_I8: out = value.hVal.QuadPart; return true;
    case VT_UI1: out = value.bVal; return true;
    case VT_UI2: out = value.uiVal; return true;
    case VT_UI4: out = value.ulVal; return true;
    case VT_UINT: out = value.uintVal; return true;
    case VT_UI8:
      // From 2^63 on the cast turns the value negative, so the flag is what tells it from a real
      // negative number: 0xFFFFFFFFFFFFFFFF comes out as -1 with the flag set.
      out = static_cast<int64_t>(value.uhVal.QuadPart);
      bigUnsigned = value.uhVal.QuadPart > static_cast<uint64_t>(INT64_MAX);
      return true;
    default: return false;
  }
}

}  // namespace

bool SevenZipPropToUInt32(const PROPVARIANT& value, uint32_t& out) {
  out = 0;
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return true;
  int64_t v;
  bool big;
  // A value that does not fit is an error and is not cut off: 4294967295 passes, 4294967296 and -1
  // do not.
  if (!PropToInteger(value, v, big) || big || v < 0 || v > 0xFFFFFFFFLL) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool SevenZipPropToUInt64(const PROPVARIANT& value, uint64_t& out) {
  out = 0;
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return true;
  int64_t v;
  bool big;
  // The flag needs no test here: casting back to unsigned restores the original bits of a large
  // value.
  if (!PropToInteger(value, v, big)) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

bool SevenZipPropToBool(const PROPVARIANT& value, bool& out) {
  out = false;
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return true;
  if (value.vt != VT_BOOL) return false;
  out = value.boolVal != 0;
  return true;
}

bool SevenZipPropToFileTime(const PROPVARIANT& value, FILETIME& out) {
  out = FILETIME{};
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return true;
  if (value.vt != VT_FILETIME) return false;
  out = value.filetime;
  return true;
}

// ---- path checks

bool IsSafeArchiveItemPath(const std::wstring& itemPath) {
  if (itemPath.empty() || IsSeparator(itemPath[0])) return false;
  if (itemPath.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  // Tests the path part by part: "a\..\b" yields "a", then "..", which has nothing but dots and is
  // refused. "a..b" passes, and so does the empty part after a trailing separator.
  while (start <= itemPath.size()) {
    size_t end = start;
    while (end < itemPath.size() && !IsSeparator(itemPath[end])) ++end;
    std::wstring part = itemPath.substr(start, end - start);
    // Trailing dots and blanks are dropped by the file system: "..." and
    // ".. " name the parent as well.
    size_t keep = part.find_last_not_of(L". ");
    if (!part.empty() && keep == std::wstring::npos) return false;
    start = end + 1;
  }
  return true;
}

// Both paths are made absolute first, so the check also covers ".." and paths from a handler. The
// folder keeps its trailing slash: "C:\App2\x" is not inside "C:\App", because its first 7
// characters "C:\App2" differ from "C:\App\". The folder itself is refused too, being no longer
// than the prefix.
bool IsPathInsideFolder(const std::wstring& path, const std::wstring& destFolder) {
  std::wstring full = FullPathOf(path);
  std::wstring folder = IncludeTrailingSlash(FullPathOf(destFolder));
  if (full.empty() || folder.size() < 2 || full.size() <= folder.size()) return false;
  return CompareStringOrdinal(full.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// ---- TSevenZipDecompress

void InitSevenZipOpenParams(TSevenZipDecompressOpenParams& params) {
  params.Passwords.clear();
  params.Threads = 0;
}

TSevenZipDecompress::TSevenZipDecompress() : FClassId(CLSID_CFormat7z) {
  FOpenCallback = new TSevenZipOpenCallback(*this);
  FOpenCallback->AddRef();
  FExtractCallback = new TSevenZipExtractCallback(*this);
  FExtractCallback->AddRef();
}

TSevenZipDecompress::~TSevenZipDecompress() {
  // The reader goes first, since it may still hold the open callback, which points back to this
  // object.
  ReleaseReader();
  FExtractCallback->Release();
  FOpenCallback->Release();
}

void TSevenZipDecompress::ReleaseReader() {
  if (FReader) FReader->Release();
  FReader = nullptr;
}

bool TSevenZipDecompress::OpenFile(const std::wstring& fileName,
                                   const TSevenZipDecompressOpenParams& params) {
  TStreamDynArray streams;
  if (auto single = OpenFileStream(fileName, fomRead | fomShareRead)) {
    streams.push_back(std::move(single));
    return Open(std::move(streams), params);
  }
  // Reached when the plain name does not open: the volumes "bin.7z.001", "bin.7z.002" and so on
  // are joined up to the first that does not open. A gap in the series therefore ends it, and the
  // library sees the shorter data.
  for (int n = 1;; ++n) {
    wchar_t suffix[16];
    swprintf(suffix, 16, L".%03d", n);
    auto volume = OpenFileStream(fileName + suffix, fomRead | fomShareRead);
    if (!volume) break;
    streams.push_back(std::move(volume));
  }
  if (streams.empty()) {
    GlobalDebug().LastError(L"Unable to open " + fileName, Tag, true);
    return false;
  }
  return Open(std::move(streams), params);
}

bool TSevenZipDecompress::CreateInArchive() {
  void* object = nullptr;
  HRESULT result = SevenZipCreateObject(FClassId, IID_IInArchive, &object);
  if (result != S_OK)
    GlobalDebug().LastError(L"CreateObject " + IntToHexWidth8(static_cast<uint32_t>(result)), Tag,
                            true);
  FReader = static_cast<IInArchive*>(object);
  if (!FReader) {
    GlobalDebug().LastError(L"Unable to get inarchive", Tag, true);
    return false;
  }
  return true;
}

bool TSevenZipDecompress::ApplyProperties(const TSevenZipDecompressOpenParams& params) {
  ISetProperties* setter = nullptr;
  if (FReader->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(&setter)) != S_OK ||
      !setter)
    return true;
  TSevenZipProperties properties;
  // "MT" is the library's name for the thread count. With 0 it is not passed at all and the
  // library picks the number itself.
  if (params.Threads > 0) properties.AddUInt32(L"MT", params.Threads);
  HRESULT result = properties.Apply(setter);
  setter->Release();
  return CheckSevenZipResult(result, L"ISetProperties.SetProperties");
}

bool TSevenZipDecompress::OpenArchiveStream(IInStream* stream,
                                            const TSevenZipDecompressOpenParams& params) {
  // The library looks for the start of the archive in the first 0x400000 = 4,194,304 bytes, which
  // allows for data in front of it.
  const uint64_t maxStart = 0x400000;
  HRESULT result = S_OK;
  if (params.Passwords.empty()) {
    FCurrentPassword.clear();
    result = FReader->Open(stream, &maxStart, FOpenCallback);
  } else {
    // The password goes into FCurrentPassword before each try, where the library's request through
    // the open callback picks it up. The one that worked stays there, since extracting asks for it
    // again.
    for (const std::wstring& password : params.Passwords) {
      FCurrentPassword = password;
      result = FReader->Open(stream, &maxStart, FOpenCallback);
      if (result == S_OK) break;
      // The failed try has moved the stream, and the next Open must start at its beginning.
      if (!CheckSevenZipResult(stream->Seek(0, 0, nullptr), L"IInArchive.Seek")) return false;
    }
  }
  return CheckSevenZipResult(result, L"IInArchive.Open");
}

bool TSevenZipDecompress::Open(TStreamDynArray streams,
                               const TSevenZipDecompressOpenParams& params) {
  if (FReader) {
    GlobalDebug().Error(L"Archive is already open", Tag);
    return false;
  }
  try {
    if (!CreateInArchive() || !ApplyProperties(params)) {
      ReleaseReader();
      return false;
    }
    auto* archive = new TSevenZipInArchiveStream(std::move(streams));
    archive->AddRef();
    bool ok = OpenArchiveStream(archive, params) && ReadItems();
    archive->Release();  // the reader keeps its own reference
    // A half-opened archive must not count as open, or a later Open on this object would be turned
    // away.
    if (!ok) ReleaseReader();
    return ok;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, Tag);
    ReleaseReader();
    return false;
  }
}

// Resizes the parallel lists together, so that one check against FCount covers the index for all
// of them.
void TSevenZipDecompress::SetItemCount(int32_t count) {
  FCount = count;
  FItems.assign(count, TSevenZipDecompressItem());
  FSelected.assign(count, 0);
  FResults.assign(count, 0);
  FRefused.assign(count, 0);
  FIndexBuffer.assign(count, 0);
}

bool TSevenZipDecompress::ReadItems() {
  uint32_t count = 0;
  if (!CheckSevenZipResult(FReader->GetNumberOfItems(&count), L"IInArchive.GetNumberOfItems"))
    return false;
  if (count > static_cast<uint32_t>(INT32_MAX)) return false;
  SetItemCount(static_cast<int32_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    FSelected[i] = 0;
    if (!ReadItem(i, FItems[i])) {
      SetItemCount(0);
      return false;
    }
  }
  return true;
}

namespace {

// Reads one item property into a field; a failed call or a value of a type
// the field does not take fails.
template <class T>
bool ReadProp(IInArchive* reader, uint32_t index, PROPID id, const wchar_t* label,
              bool (*convert)(const PROPVARIANT&, T&), T& field) {
  PROPVARIANT value;
  PropVariantInit(&value);
  bool ok = CheckSevenZipResult(reader->GetProperty(index, id, &value), label);
  if (ok && !convert(value, field)) {
    GlobalDebug().Error(std::wstring(label) + L": property " + std::to_wstring(id) + L" of item " +
                            std::to_wstring(index) + L" has type " + std::to_wstring(value.vt),
                        Tag);
    ok = false;
  }
  PropVariantClear(&value);
  return ok;
}

}  // namespace

bool TSevenZipDecompress::ReadItem(uint32_t index, TSevenZipDecompressItem& item) {
  IInArchive* r = FReader;
  const wchar_t* get = L"IInArchive.GetProperty";
  const wchar_t* get32 = L"IInArchive. GetProperty";  // the label of the 32-bit fields
  // The chain stops at the first property that fails. One the archive lacks is no failure: it
  // comes as an empty value and leaves a text empty, a number 0, a flag false and a time zero.
  return ReadProp(r, index, kpidPath, get, SevenZipPropToText, item.Path) &&
         ReadProp(r, index, kpidExtension, get, SevenZipPropToText, item.Extension) &&
         ReadProp(r, index, kpidAttrib, get32, SevenZipPropToUInt32, item.Attributes) &&
         ReadProp(r, index, kpidIsDir, get, SevenZipPropToBool, item.IsFolder) &&
         ReadProp(r, index, kpidSize, get, SevenZipPropToUInt64, item.Size) &&
         ReadProp(r, index, kpidPackSize, get, SevenZipPropToUInt64, item.PackedSize) &&
         ReadProp(r, index, kpidCTime, get, SevenZipPropToFileTime, item.CreationTime) &&
         ReadProp(r, index, kpidATime, get, SevenZipPropToFileTime, item.LastAccessTime) &&
         ReadProp(r, index, kpidMTime, get, SevenZipPropToFileTime, item.ModificationTime) &&
         ReadProp(r, index, kpidComment, get, SevenZipPropToText, item.Comment) &&
         ReadProp(r, index, kpidHostOS, get, SevenZipPropToText, item.HostOS) &&
         ReadProp(r, index, kpidFileSystem, get, SevenZipPropToText, item.FileSystem) &&
         ReadProp(r, index, kpidUser, get, SevenZipPropToText, item.User) &&
         ReadProp(r, index, kpidGroup, get, SevenZipPropToText, item.Group) &&
         ReadProp(r, index, kpidCRC, get32, SevenZipPropToUInt32, item.CRC) &&
         ReadProp(r, index, kpidMethod, get, SevenZipPropToText, item.Method) &&
         ReadProp(r, index, kpidEncrypted, get, SevenZipPropToBool, item.Encrypted);
}

void TSevenZipDecompress::SetSelected(int32_t index, bool selected) {
  if (index >= 0 && index < FCount) FSelected[index] = selected ? 1 : 0;
}

bool TSevenZipDecompress::Selected(int32_t index) const {
  return index >= 0 && index < FCount && FSelected[index] != 0;
}

// 0 is also the answer for an item not yet extracted and for an index out of range, so it alone
// does not prove success.
uint8_t TSevenZipDecompress::OperationResult(int32_t index) const {
  return index >= 0 && index < FCount ? FResults[index] : 0;
}

std::wstring TSevenZipDecompress::GetItemPath(int32_t index) {
  if (index < 0 || index >= FCount) return std::wstring();
  std::wstring path;
  if (OnGetItemPath) {
    OnGetItemPath(FDestFolder, FItems[index], path);
    return path;
  }
  return FDestFolder + FItems[index].Path;
}

bool TSevenZipDecompress::Extract(const std::wstring& destFolder) {
  if (!FReader) {
    GlobalDebug().LastError(L"Unassigned inarchive", Tag, true);
    return false;
  }
  FDestFolder = IncludeTrailingSlash(destFolder);
  if (!MakeFolder(FDestFolder, nullptr)) return false;
  std::fill(FResults.begin(), FResults.end(), 0);
  std::fill(FRefused.begin(), FRefused.end(), 0);
  uint32_t selected = 0;
  // Collects the indices in rising order, which the library requires; with items 0, 2 and 5
  // selected the buffer starts 0, 2, 5.
  for (int32_t i = 0; i < FCount; ++i)
    if (FSelected[i]) FIndexBuffer[selected++] = static_cast<uint32_t>(i);
  if (selected == 0) return true;
  HRESULT result = E_FAIL;
  try {
    result = FReader->Extract(FIndexBuffer.data(), selected, 0, FExtractCallback);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, Tag);
  }
  // A cancel (E_ABORT from an event) is no error of its own.
  bool ok = result != E_ABORT && CheckSevenZipResult(result, L"IInArchive.Extract");
  ReportFailedItems(ok);
  return ok;
}

void TSevenZipDecompress::ReportFailedItems(bool& allOk) {
  for (int32_t i = 0; i < FCount; ++i) {
    // An item that the library never reached still has result 0 and is passed over here; after a
    // cancel allOk is false already.
    if (!FSelected[i] || (FResults[i] == 0 && !FRefused[i])) continue;
    allOk = false;
    std::wstring path = GetItemPath(i);
    GlobalDebug().Error(L"Failed operation " + std::to_wstring(FResults[i]) + L" " + path +
                        L" destFolder=" + FDestFolder);
    // A refused item wrote nothing; its path is not ours to delete.
    if (FItems[i].IsFolder || FRefused[i] || path.empty()) continue;
    if (OnItemFailed) OnItemFailed(path);
    if (!path.empty()) DeleteFileForced(path);
  }
}

void TSevenZipDecompress::SetItemResult(uint32_t index, int32_t result) {
  if (index >= static_cast<uint32_t>(FCount)) return;
  // The result has to fit one byte. A code outside 0 to 254 becomes 255, the value that also marks
  // an unfinished item, so it cannot pass for success: 256 simply cut to a byte would turn into 0.
  FResults[index] = result >= 0 && result <= 254 ? static_cast<uint8_t>(result) : 255;
}

HRESULT TSevenZipDecompress::MakeItemStream(uint32_t index, ISequentialOutStream** stream) {
  if (index >= static_cast<uint32_t>(FCount)) {
    GlobalDebug().LastError(L"Wrong index #1 " + std::to_wstring(index), Tag, true);
    return S_FALSE;
  }
  std::wstring path = GetItemPath(static_cast<int32_t>(index));
  if (path.empty()) {
    GlobalDebug().LastError(L"Wrong index #2 " + std::to_wstring(index), Tag, true);
    // Without this mark the item would keep result 0 and the closing pass would not count it as
    // failed.
    FRefused[index] = 1;
    return S_FALSE;
  }
  // A path made by the handler skips the test of the archive's own name, which it may not have
  // used, but it must still lie inside the destination folder.
  bool safeName = OnGetItemPath || IsSafeArchiveItemPath(FItems[index].Path);
  if (!safeName || !IsPathInsideFolder(path, FDestFolder)) {
    GlobalDebug().Error(L"Refused item path outside the destination: " + path, Tag);
    FRefused[index] = 1;
    return S_FALSE;
  }
  const TSevenZipDecompressItem& item = FItems[index];
  // A folder gets no stream; S_OK with a null stream tells the library that there is nothing to
  // write.
  if (item.IsFolder) return MakeFolder(path, &item) ? S_OK : S_FALSE;
  std::unique_ptr<TStream> file;
  if (OnCreateFile && !OnCreateFile(path, file)) {
    GlobalDebug().LastError(L"Unable to create file #1: " + path, Tag, true);
    return S_FALSE;
  }
  if (!file) {
    std::wstring parent = ExtractFolderPart(path);
    if (!parent.empty() && !FolderExistsTimed(parent)) ForceFolder(parent);
    bool existed = FileExistsTimed(path);
    file = OpenFileStream(path, fomCreate | fomShareReadWrite);
    // A file in use can often be renamed though not overwritten, as a running program can, so the
    // old one moves to its name with "~~" added and frees the name for the new one. Without an
    // earlier file there is nothing to move.
    if (!file && existed && MovePath(path, path + L"~~"))
      file = OpenFileStream(path, fomCreate | fomShareReadWrite);
    if (!file) {
      GlobalDebug().LastError(L"Unable to create file #2: " + path + L" existsNow=" +
                                  BoolText(FileExistsTimed(path)) + L" existPrev=" +
                                  BoolText(existed),
                              Tag, true);
      return S_FALSE;
    }
  }
  // Unfinished until the library reports the item's result: a file left
  // behind by a cancel or an aborted extraction counts as failed.
  FResults[index] = UnfinishedResult;
  auto* out = new TSevenZipDecompressOutStream(*this, path, std::move(file), index);
  out->AddRef();
  *stream = out;
  return S_OK;
}

bool TSevenZipDecompress::MakeFolder(const std::wstring& folder,
                                     const TSevenZipDecompressItem* item) {
  std::wstring path = folder;
  if (OnCreateFolder && !OnCreateFolder(path)) {
    GlobalDebug().LastError(L"Unable to create folder #1: " + path, Tag, true);
    return false;
  }
  if (path.empty()) return true;
  if (!FolderExistsTimed(path)) ForceFolder(path);
  if (!FolderExistsTimed(path)) {
    GlobalDebug().LastError(L"Unable to create folder #2: " + path, Tag, true);
    return false;
  }
  TDateTime time;
  // The destination folder itself comes with a null item and gets no time set, and neither does an
  // item without a stored time.
  if (item && !IsZeroTime(item->ModificationTime) &&
      FileTimeToDateTime(item->ModificationTime, time))
    SetFileDateTime(ExcludeTrailingSlash(path), time);
  return true;
}

void TSevenZipDecompress::FileDone(std::unique_ptr<TStream>& stream, uint32_t index) {
  // Called from a destructor, which must not throw, so exceptions end here in the log.
  try {
    // The handler comes first and may take the stream over; then nothing is left to date or close
    // here.
    if (OnFileDone) OnFileDone(stream);
    if (!stream) return;
    TDateTime time;
    auto* handle = dynamic_cast<THandleStream*>(stream.get());
    if (handle && index < static_cast<uint32_t>(FCount) &&
        !IsZeroTime(FItems[index].ModificationTime) &&
        FileTimeToDateTime(FItems[index].ModificationTime, time))
      SetHandleFileTime(handle->Handle(), time);
    // Closing comes last: the time is set through the open handle, after the last write, which
    // would otherwise renew it.
    stream.reset();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, Tag);
  }
}

bool TSevenZipDecompress::CallTotal(int64_t count, int64_t bytes) {
  // Without a handler the answer is true, so the work goes on; the callbacks turn false into
  // E_ABORT.
  return !OnTotal || OnTotal(count, bytes);
}

bool TSevenZipDecompress::CallProgress(int64_t item, int64_t bytes) {
  return !OnProgress || OnProgress(item, bytes);
}

bool TSevenZipDecompress::CallWriteError(TStream& stream, bool notDiskFull) {
  return OnWriteError && OnWriteError(stream, notDiskFull);
}
