// SevenZipApi: the run-time binding of the 7-Zip extraction library
// (7zxa.dll) and the library's interfaces that the setup implements or
// calls, declared with their published names, identifiers and method order.
//
// Every method is __stdcall and answers an HRESULT, as the library expects;
// texts cross as wide strings (BSTR where the library allocates them).
//
// Threads: BindSevenZipApi / UnbindSevenZipApi run on the main thread while
// no archive is in use; SevenZipCreateObject may be called from any thread
// while the library is bound.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <propidl.h>

#include <cstdint>
#include <string>

// ---- interface identifiers (23170F69-40C1-278A-0000-00yy00xx0000)
extern const GUID IID_ISequentialInStream;
extern const GUID IID_ISequentialOutStream;
extern const GUID IID_IInStream;
extern const GUID IID_IOutStream;
extern const GUID IID_IStreamGetSize;
extern const GUID IID_IProgress;
extern const GUID IID_IArchiveOpenCallback;
extern const GUID IID_IArchiveExtractCallback;
extern const GUID IID_ICryptoGetTextPassword;
extern const GUID IID_IInArchive;
extern const GUID IID_ISetProperties;
// Class identifier of the library's 7z format handler.
extern const GUID CLSID_CFormat7z;

// The library's base interface has the layout of IUnknown.
using IMyUnknown = IUnknown;

struct ISequentialInStream : public IUnknown {
  virtual HRESULT __stdcall Read(void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct ISequentialOutStream : public IUnknown {
  virtual HRESULT __stdcall Write(const void* data, uint32_t size,
                                  uint32_t* processedSize) = 0;
};

struct IInStream : public ISequentialInStream {
  virtual HRESULT __stdcall Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
};

struct IOutStream : public ISequentialOutStream {
  virtual HRESULT __stdcall Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
  virtual HRESULT __stdcall SetSize(uint64_t newSize) = 0;
};

struct IStreamGetSize : public IUnknown {
  virtual HRESULT __stdcall GetSize(uint64_t* size) = 0;
};

struct IProgress : public IUnknown {
  virtual HRESULT __stdcall SetTotal(uint64_t total) = 0;
  virtual HRESULT __stdcall SetCompleted(const uint64_t* completeValue) = 0;
};

struct IArchiveOpenCallback : public IUnknown {
  virtual HRESULT __stdcall SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT __stdcall SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

// Ask modes of GetStream and PrepareOperation.
constexpr int32_t SevenZipAskExtract = 0;
constexpr int32_t SevenZipAskTest = 1;
constexpr int32_t SevenZipAskSkip = 2;

struct IArchiveExtractCallback : public IProgress {
  virtual HRESULT __stdcall GetStream(uint32_t index, ISequentialOutStream** outStream,
                                      int32_t askExtractMode) = 0;
  virtual HRESULT __stdcall PrepareOperation(int32_t askExtractMode) = 0;
  virtual HRESULT __stdcall SetOperationResult(int32_t opRes) = 0;
};

struct ICryptoGetTextPassword : public IUnknown {
  virtual HRESULT __stdcall CryptoGetTextPassword(BSTR* password) = 0;
};

struct IInArchive : public IUnknown {
  virtual HRESULT __stdcall Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                                 IArchiveOpenCallback* openCallback) = 0;
  virtual HRESULT __stdcall Close() = 0;
  virtual HRESULT __stdcall GetNumberOfItems(uint32_t* numItems) = 0;
  virtual HRESULT __stdcall GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT __stdcall Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                                    IArchiveExtractCallback* extractCallback) = 0;
  virtual HRESULT __stdcall GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT __stdcall GetNumberOfProperties(uint32_t* numProps) = 0;
  virtual HRESULT __stdcall GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propID,
                                            VARTYPE* varType) = 0;
  virtual HRESULT __stdcall GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
  virtual HRESULT __stdcall GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propID,
                                                   VARTYPE* varType) = 0;
};

struct ISetProperties : public IUnknown {
  virtual HRESULT __stdcall SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                          uint32_t numProps) = 0;
};

// Item property identifiers read by the setup.
enum TSevenZipPropId : PROPID {
  kpidPath = 3,
  kpidExtension = 5,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidCRC = 19,
  kpidMethod = 22,
  kpidHostOS = 23,
  kpidFileSystem = 24,
  kpidUser = 25,
  kpidGroup = 26,
  kpidComment = 28,
};

// ---- binding
// path empty: "7za.dll" (system search); addDelimiter: path is a folder to
// which "\" (when missing) and "7za.dll" are added; otherwise the DLL's full
// path. loadOption: the setup passes 0, a plain load (the only kind made). Resolves the
// seven required exports (CreateObject, GetHandlerProperty2,
// GetHandlerProperty, GetMethodProperty, GetNumberOfFormats,
// GetNumberOfMethods, SetLargePageMode). False (and nothing bound) when
// already bound, when the DLL does not load or an export is missing.
bool BindSevenZipApi(const std::wstring& path, bool addDelimiter, uint8_t loadOption);
// Clears the entry points and frees the library; nothing when unbound.
void UnbindSevenZipApi();
bool SevenZipApiBound();
// The library's CreateObject; E_UNEXPECTED while unbound.
HRESULT SevenZipCreateObject(const GUID& classId, const GUID& interfaceId, void** outObject);
