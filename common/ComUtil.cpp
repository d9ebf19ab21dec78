/*
 * Turns failing COM results into exceptions that carry both a readable text and the HRESULT. A
 * failure passes from CheckOleResult through RaiseOleError into the EOleSysError constructor,
 * where OleErrorText picks the message.
 */
#include "common/ComUtil.h"

#include <objbase.h>

#include <cwchar>

#include "common/OSUtil.h"

namespace {

std::wstring OleErrorText(const std::wstring& message, HRESULT code) {
  if (!message.empty()) return message;
  std::wstring text = SysErrorMessage(static_cast<uint32_t>(code));
  if (!text.empty()) return text;
  wchar_t buffer[32];
  swprintf(buffer, 32, L"OLE error %.8X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace

EOleSysError::EOleSysError(const std::wstring& message, HRESULT errorCode,
                           int32_t helpContext)
    : EOleError(OleErrorText(message, errorCode)),
      ErrorCode(errorCode),
      HelpContext(helpContext) {}

void RaiseOleError(HRESULT code) { throw EOleSysError(std::wstring(), code); }

void CheckOleResult(HRESULT code) {
  if (code < 0) RaiseOleError(code);
}

std::wstring GuidToText(const GUID& guid) {
  // The braced text is 38 characters, so with its terminator it takes 39 of the 40 places.
  wchar_t buffer[40] = {};
  if (StringFromGUID2(guid, buffer, 40) <= 0) return std::wstring();
  return buffer;
}

Microsoft::WRL::ComPtr<IUnknown> CreateComObject(const GUID& classId) {
  Microsoft::WRL::ComPtr<IUnknown> result;
  try {
    CheckOleResult(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                    IID_IUnknown, reinterpret_cast<void**>(result.GetAddressOf())));
  } catch (const EOleSysError& e) {
    // The caught message is already resolved, so adding the class id makes a non-empty text that
    // OleErrorText passes through unchanged, with the same code.
    throw EOleSysError(e.Message() + L", ClassID: " + GuidToText(classId), e.ErrorCode);
  }
  return result;
}
