// Exceptions: the common base of the library's exception classes.
//
// Every exception the library raises derives from Exception, which carries
// the fixed English message as UTF-16 text (Message) and reports its class
// name (ClassName: the C++ class name of the most derived class, for example
// "EListError"); what() gives the message in UTF-8. A subclass needs no more
// than
//   class EMyError : public Exception { public: using Exception::Exception; };
// Exceptions are thrown by value and caught by reference; they may be
// copied freely and used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "common/BaseObject.h"

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::wstring& message);
  explicit Exception(const wchar_t* message);

  const std::wstring& Message() const noexcept { return FMessage; }
  // Unqualified name of the most derived class ("Exception", "EListError").
  std::wstring ClassName() const;

 private:
  std::wstring FMessage;
};

// "Out of memory": an allocation of a private heap (or another allocator of
// the library) failed.
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory();
  using Exception::Exception;
};

// "Invalid pointer operation": a block handed back to an allocator that
// cannot own it.
class EInvalidPointer : public Exception {
 public:
  EInvalidPointer();
  using Exception::Exception;
};

// A format text does not fit its arguments (FormatText).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A system resource was refused (a stream's memory, a timer, a window).
class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// Creates (does not raise) an exception object of class E with the message;
// the caller owns it (throw *e, or hand it over).
template <class E>
std::unique_ptr<E> NewException(const std::wstring& message) {
  return std::make_unique<E>(message);
}

// The demangled, fully qualified name of a type ("std::bad_alloc"); the
// compiler's mangled name when it cannot be demangled.
std::wstring DemangledTypeName(const std::type_info& type);
