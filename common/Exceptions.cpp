/*
 * Keeps each message twice, as wide text in FMessage and as UTF-8 in the runtime_error base. Class
 * names come from run-time type information, so a subclass need not supply its own.
 * DemangledTypeName gives the qualified name, which ClassName then shortens.
 */
#include "common/Exceptions.h"

#include <cstdlib>
#include <cxxabi.h>

#include "common/TextConvert.h"

namespace {

std::wstring AsciiToWide(const char* s) {
  std::wstring result;
  for (; *s; ++s) result += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return result;
}

}  // namespace

Exception::Exception(const std::wstring& message)
    : std::runtime_error(TextToUtf8(message)), FMessage(message) {}

Exception::Exception(const wchar_t* message)
    : Exception(std::wstring(message ? message : L"")) {}

std::wstring DemangledTypeName(const std::type_info& type) {
  const char* mangled = type.name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::wstring name = AsciiToWide(status == 0 && demangled ? demangled : mangled);
  // __cxa_demangle allocates its result with malloc, so free releases it; a null result is fine
  // there.
  std::free(demangled);
  return name;
}

std::wstring Exception::ClassName() const {
  std::wstring name = DemangledTypeName(typeid(*this));
  // Unqualified: drop namespaces.
  size_t colon = name.rfind(L"::");
  // For "app::EListError" colon is 3, so five characters go and "EListError" is left.
  if (colon != std::wstring::npos) name.erase(0, colon + 2);
  return name;
}

EOutOfMemory::EOutOfMemory() : Exception(L"Out of memory") {}

EInvalidPointer::EInvalidPointer() : Exception(L"Invalid pointer operation") {}
