#include "common/Exceptions.h"

#include <cstdlib>
#include <cxxabi.h>

namespace {

std::wstring AsciiToWide(const char* s) {
  std::wstring result;
  for (; *s; ++s) result += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return result;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ExceptionTextToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      char32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

Exception::Exception(const std::wstring& message)
    : std::runtime_error(ExceptionTextToUtf8(message)), FMessage(message) {}

Exception::Exception(const wchar_t* message)
    : Exception(std::wstring(message ? message : L"")) {}

std::wstring DemangledTypeName(const std::type_info& type) {
  const char* mangled = type.name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::wstring name = AsciiToWide(status == 0 && demangled ? demangled : mangled);
  std::free(demangled);
  return name;
}

std::wstring Exception::ClassName() const {
  std::wstring name = DemangledTypeName(typeid(*this));
  // Unqualified: drop namespaces.
  size_t colon = name.rfind(L"::");
  if (colon != std::wstring::npos) name.erase(0, colon + 2);
  return name;
}

EOutOfMemory::EOutOfMemory() : Exception(L"Out of memory") {}

EInvalidPointer::EInvalidPointer() : Exception(L"Invalid pointer operation") {}
