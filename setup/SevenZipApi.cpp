/*
 * Loads the 7-Zip library at run time and creates its objects through the one export that is
 * called here, CreateObject. A single binding object registers seven function pointers with the
 * base class TDllBinding, and binding, unbinding and the state query go through it.
 * SevenZipCreateObject reads the shared pointer table directly, so a bind has to succeed before
 * the first archive is opened.
 */
#include "setup/SevenZipApi.h"

#include "common/DynLoadUtil.h"

namespace {

// Group and id fill the fourth and sixth of the last eight bytes, and the rest is fixed: group
// 0x06 with id 0x60 gives 23170F69-40C1-278A-0000-000600600000, the archive reader's identifier.
// Just the low byte of each argument is kept.
constexpr GUID SevenZipGuid(uint16_t group, uint16_t id) {
  return GUID{0x23170F69, 0x40C1, 0x278A,
              {0x00, 0x00, 0x00, static_cast<uint8_t>(group), 0x00,
               static_cast<uint8_t>(id), 0x00, 0x00}};
}

using TCreateObject = HRESULT __stdcall(const GUID*, const GUID*, void**);
using TAnyExport = HRESULT __stdcall();

struct TSevenZipApi {
  TCreateObject* CreateObject = nullptr;
  TAnyExport* GetHandlerProperty2 = nullptr;
  TAnyExport* GetHandlerProperty = nullptr;
  TAnyExport* GetMethodProperty = nullptr;
  TAnyExport* GetNumberOfFormats = nullptr;
  TAnyExport* GetNumberOfMethods = nullptr;
  TAnyExport* SetLargePageMode = nullptr;
};

TSevenZipApi SevenZip;

class TSevenZipBinding : public TDllBinding {
 public:
  TSevenZipBinding() : TDllBinding(L"7za.dll") {
    AddExport("CreateObject", SevenZip.CreateObject);
    AddExport("GetHandlerProperty2", SevenZip.GetHandlerProperty2);
    AddExport("GetHandlerProperty", SevenZip.GetHandlerProperty);
    AddExport("GetMethodProperty", SevenZip.GetMethodProperty);
    AddExport("GetNumberOfFormats", SevenZip.GetNumberOfFormats);
    AddExport("GetNumberOfMethods", SevenZip.GetNumberOfMethods);
    AddExport("SetLargePageMode", SevenZip.SetLargePageMode);
  }
};

// Built on the first call, which may be an unbind or a state query; the pointer table has no
// destructor, so it is still there when the static is destroyed.
TSevenZipBinding& Binding() {
  static TSevenZipBinding binding;  // unbinds at program end
  return binding;
}

}  // namespace

const GUID IID_ISequentialInStream = SevenZipGuid(0x03, 0x01);
const GUID IID_ISequentialOutStream = SevenZipGuid(0x03, 0x02);
const GUID IID_IInStream = SevenZipGuid(0x03, 0x03);
const GUID IID_IOutStream = SevenZipGuid(0x03, 0x04);
const GUID IID_IStreamGetSize = SevenZipGuid(0x03, 0x06);
const GUID IID_IProgress = SevenZipGuid(0x00, 0x05);
const GUID IID_IArchiveOpenCallback = SevenZipGuid(0x06, 0x10);
const GUID IID_IArchiveExtractCallback = SevenZipGuid(0x06, 0x20);
const GUID IID_ICryptoGetTextPassword = SevenZipGuid(0x05, 0x10);
const GUID IID_IInArchive = SevenZipGuid(0x06, 0x60);
const GUID IID_ISetProperties = SevenZipGuid(0x06, 0x03);
const GUID CLSID_CFormat7z = {0x23170F69, 0x40C1, 0x278A,
                              {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

bool BindSevenZipApi(const std::wstring& path, bool addDelimiter, uint8_t /*loadOption*/) {
  return Binding().Bind(path, addDelimiter);
}

void UnbindSevenZipApi() { Binding().Unbind(); }

bool SevenZipApiBound() { return Binding().IsBound(); }

HRESULT SevenZipCreateObject(const GUID& classId, const GUID& interfaceId, void** outObject) {
  if (!SevenZip.CreateObject) return E_UNEXPECTED;
  return SevenZip.CreateObject(&classId, &interfaceId, outObject);
}
