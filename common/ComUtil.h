// ComUtil: COM result checks and object creation for the shell-link and
// scheduled-task code. Every failure surfaces as EOleSysError carrying the
// HRESULT. Threads: any thread that has initialised COM.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>

#include "common/Exceptions.h"

class EOleError : public Exception {
 public:
  using Exception::Exception;
};

class EOleSysError : public EOleError {
 public:
  // message empty: the system's text for errorCode; empty too:
  // "OLE error XXXXXXXX" (the code's 32-bit pattern in upper-case hex).
  EOleSysError(const std::wstring& message, HRESULT errorCode, int32_t helpContext = 0);
  HRESULT ErrorCode;
  int32_t HelpContext;
};

// Raises EOleSysError with an empty message and the code.
[[noreturn]] void RaiseOleError(HRESULT code);
// Raises for a failure code (sign bit set); S_FALSE and other codes return.
void CheckOleResult(HRESULT code);
// CoCreateInstance(in-process or local server, IUnknown). A failure raises
// EOleSysError "<text>, ClassID: {GUID}" with the code. The caller owns the
// returned reference.
Microsoft::WRL::ComPtr<IUnknown> CreateComObject(const GUID& classId);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::wstring GuidToText(const GUID& guid);

// A BSTR owned for the length of a call (a copy of the text, embedded NULs
// kept); freed when it goes.
class TBstr {
 public:
  explicit TBstr(const std::wstring& text)
      : FValue(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~TBstr() { SysFreeString(FValue); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  operator BSTR() const { return FValue; }
  BSTR Get() const { return FValue; }

 private:
  BSTR FValue;
};
