// DebugUtil: the log writer.
//
// TBaseDebug appends UTF-8 lines (the file starts with a byte-order mark) of
// the form
//   <level>: dd.MM.yyyy hh:mm:ss.zzz <pid>[.<tid> [<thread name>]] <text>
// to one file. One instance per program is the process logger (GlobalDebug);
// further instances write side logs. The thread id (and name) appear in every
// line once any thread other than the main thread has logged.
//
// Using the process logger: every layer writes through the null-safe
// accessor, which does nothing while no process logger exists:
//   GlobalDebug().Error(L"cannot open " + path, L"TMyClass");
//   GlobalDebug().Exception(&e, L"TMyClass.Load");
// Where a tag is taken the line's text is tag + " " + message (just the
// non-empty one when either is empty); by convention the tag is the caller's
// class or routine name. (Inside a subclass of TBaseDebug the name Exception
// means the member function: write ::Exception for the exception class.)
//
// Threads: any thread may call any entry point of any logger; the writes of
// one logger are serialised by its own (re-entrant) lock. Processes writing
// the same file are not serialised against each other.
// Lifetime: the program creates its process logger early in its main routine
// (become-global flag on) before other threads log, and frees it after they
// have ended; while it exists it also handles exceptions that nothing caught
// (C++ exceptions: logs them and ends the program with exit code 1;
// operating-system exceptions: see DebugUnhandledFilter).
// Failures: the logger never raises out of an entry point for file trouble
// and never logs about itself; a line that cannot be written is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include <windows.h>

#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/Exceptions.h"
#include "common/HandleUtil.h"
#include "common/PrivateHeap.h"
#include "common/StringLists.h"

// Level of a line; its name is written into the line.
enum TBaseDebugLevel : uint8_t {
  dlDebug = 0,               // "Debug": written only while Verbose is set
  dlMessage = 1,             // "Message"
  dlError = 2,               // "Error": counted, kept in LastErrorText
  dlException = 3,           // "Exception": counted
  dlUnhandledException = 4,  // "Unhandled Exception": counted
  dlExceptionStack = 5,      // "Exception Stack": stack block of a report
  dlStatEvent = 6,           // "StatEvent": through Log only
};

// "Debug", "Message", ... ; "" for a value outside the table.
std::wstring DebugLevelName(TBaseDebugLevel level);

class TBaseDebug : public TObject {
 public:
  // fileName: full path of the log file; empty writes nothing to disk.
  // makeGlobal: become GlobalDebug and take over the handling of exceptions
  // that nothing caught (at most one global logger at a time). keepOpen:
  // keep the file handle open between writes (side logs with many lines).
  TBaseDebug(const std::wstring& fileName, bool makeGlobal, bool keepOpen);
  ~TBaseDebug() override;
  TBaseDebug(const TBaseDebug&) = delete;
  TBaseDebug& operator=(const TBaseDebug&) = delete;

  // ---- entry points (any thread)
  void Debug(const std::wstring& message, const std::wstring& tag = std::wstring());
  void Message(const std::wstring& message, const std::wstring& tag = std::wstring());
  void Error(const std::wstring& message, const std::wstring& tag = std::wstring());
  // Level "Exception": the exception's message (or "Exception = nil" for
  // null) joined with the tag, then, for an exception, the exception report.
  // noReport: the caller wants no report file written for it (subclasses).
  void Exception(const std::exception* e, const std::wstring& tag = std::wstring(),
                 bool noReport = false);
  // text immediately followed by GetErrorCodeText(code), at the level.
  void ErrorCode(TBaseDebugLevel level, uint32_t code, const std::wstring& text);
  // Reads GetLastError first; "Error" line: tag message GetLastError=<code
  // text>. withStack: a second "Error" entry with the current stack.
  void LastError(const std::wstring& message, const std::wstring& tag = std::wstring(),
                 bool withStack = false);
  // Raises an Exception with the message, catches it at once and logs it
  // through Exception (so the report carries the raise-time stack).
  void RaiseAndLog(const std::wstring& message, const std::wstring& tag = std::wstring());
  // Appends the bytes as they are (no byte-order mark, not even into an
  // empty file).
  void Raw(const std::string& bytes);

  // Level "Unhandled Exception": a standard text naming the exception's
  // class, the module, the address and the message.
  void LogUnhandled(const std::exception* e, const void* address);
  // The same for an operating-system exception: its class by code
  // (EAccessViolation, EStackOverflow, EDivByZero ... EExternalException),
  // the module and address of the fault, and the system's message, for an
  // access violation "Access violation at address <a> in module '<m>'.
  // Write of address <b>".
  void LogUnhandledFault(const EXCEPTION_RECORD& record);
  // The stack block of an operating-system exception, walked from its
  // context (when a fault stack provider is set), then ExceptionLogged.
  // topOfStack: the faulting thread's stack top (null: the calling thread).
  void LogFaultReport(const EXCEPTION_POINTERS& pointers, const void* topOfStack);
  // The application's exception event (client program): an exception that
  // escaped an event handler of the message loop. While an application
  // object exists and is not terminating (SetApplicationRunningCheck):
  // LogUnhandled with the exception's raise address, then
  // LogExceptionReport; the program goes on running. Nothing otherwise.
  void AppException(TObject* sender, const std::exception* e);
  // The stack block (when a stack provider is set) and, for an
  // EOutOfMemory (or std::bad_alloc), the memory report; ends with
  // ExceptionLogged.
  void LogExceptionReport(bool noReport, const std::exception* e);
  // Appends the UTF-8 encoding of text (header: the byte-order mark).
  void WriteText(const std::wstring& text);
  // Appends data; header is written first into an empty file. Trims the
  // file when it has grown past MaxFileSize.
  void WriteBytes(const std::string& data, const std::string& header);
  void CloseFile();
  // Deletes the log file (under the lock).
  void DeleteLogFile();

  // ---- overridable slots
  // Writes one line (see the layout above); may be called directly, also
  // with dlStatEvent. A text with CR LF pairs is one entry.
  virtual void Log(TBaseDebugLevel level, const std::wstring& text);
  // Size limit in bytes; a write that finds the file past it first cuts the
  // file to its newest 32 KB of whole lines (at most one cut per write). The
  // base has no practical limit.
  virtual int64_t MaxFileSize();

  // ---- state
  const std::wstring& FileName() const { return FFileName; }
  bool KeepOpen() const { return FKeepOpen; }
  bool IsGlobal() const { return FIsGlobal; }
  int32_t ErrorCount() const { return FErrorCount.load(); }
  std::wstring LastErrorText() const;
  // Write "Debug" lines; false after construction.
  std::atomic<bool> Verbose{false};
  // Also pass every line to the debugger; false after construction.
  std::atomic<bool> EchoToDebugger{false};

 protected:
  // Called under the lock after each line is on disk: the caller's text,
  // the full line without CR LF and its time stamp (local time).
  virtual void LineWritten(TBaseDebugLevel level, const std::wstring& text,
                           const std::wstring& line, TDateTime time);
  // Called under the lock at the end of every exception report; the base
  // resets HeapAllocErrorSize.
  virtual void ExceptionLogged(bool noReport, bool memoryError);
  // The per-logger lock (re-entrant), for subclasses' own state.
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

 private:
  bool OpenForAppend(TFileHandleOwner& handle, int64_t& size);
  void TrimFile(TFileHandleOwner handle, const std::string& header);

  std::recursive_mutex FLock;
  TFileHandleOwner FFileHandle;  // while KeepOpen holds it
  std::atomic<int32_t> FErrorCount{0};
  std::wstring FFileName;
  bool FKeepOpen = false;
  THandleOwner FAppendLock;  // shared with the other programs on this file
  bool FIsGlobal = false;
  std::terminate_handler FSavedTerminate = nullptr;
  LPTOP_LEVEL_EXCEPTION_FILTER FSavedFilter = nullptr;
  mutable std::mutex FLastErrorLock;
  std::wstring FLastErrorText;
};

// Null-safe view of a logger: every entry point does nothing when the logger
// is null. Cheap to copy; does not own the logger.
class TDebugRef {
 public:
  explicit TDebugRef(TBaseDebug* logger) : FLogger(logger) {}
  TBaseDebug* Logger() const { return FLogger; }
  explicit operator bool() const { return FLogger != nullptr; }

  void Debug(const std::wstring& message, const std::wstring& tag = std::wstring()) const {
    if (FLogger) FLogger->Debug(message, tag);
  }
  void Message(const std::wstring& message, const std::wstring& tag = std::wstring()) const {
    if (FLogger) FLogger->Message(message, tag);
  }
  void Error(const std::wstring& message, const std::wstring& tag = std::wstring()) const {
    if (FLogger) FLogger->Error(message, tag);
  }
  void Exception(const std::exception* e, const std::wstring& tag = std::wstring(),
                 bool noReport = false) const {
    if (FLogger) FLogger->Exception(e, tag, noReport);
  }
  void ErrorCode(TBaseDebugLevel level, uint32_t code, const std::wstring& text) const {
    if (FLogger) FLogger->ErrorCode(level, code, text);
  }
  // GetLastError is read before anything else (also when there is no logger
  // to write it).
  void LastError(const std::wstring& message, const std::wstring& tag = std::wstring(),
                 bool withStack = false) const {
    if (FLogger) FLogger->LastError(message, tag, withStack);
  }
  void RaiseAndLog(const std::wstring& message, const std::wstring& tag = std::wstring()) const {
    if (FLogger) FLogger->RaiseAndLog(message, tag);
  }
  void Raw(const std::string& bytes) const {
    if (FLogger) FLogger->Raw(bytes);
  }
  void Log(TBaseDebugLevel level, const std::wstring& text) const {
    if (FLogger) FLogger->Log(level, text);
  }
  bool Verbose() const { return FLogger && FLogger->Verbose.load(); }

 private:
  TBaseDebug* FLogger;
};

// The process logger, or a null view while none exists.
TDebugRef GlobalDebug();
// The process logger itself, or null.
TBaseDebug* GlobalDebugLogger();

// "<code> 0x<8 hex digits>[ WININET:] <system text>|' Unable to format last
// error code' {error}". Never fails.
std::wstring GetErrorCodeText(uint32_t code);
// The thread part of a line: the process id, and once another thread than
// the main thread has logged, "." thread id and " [name]" when named. Sets
// OtherThreadLogged when called on a thread other than the main thread.
std::wstring GetLogThreadPrefix();
// Set for good by the first line a thread other than the main thread writes.
bool OtherThreadLogged();
// The memory report of an out-of-memory exception, one item per line.
void GetMemoryReport(TUnicodeStringList& list);

// HeapAllocErrorSize (PrivateHeap.h): the size of the last private-heap
// allocation that failed, written into the memory report; the reports reset
// it.

// Stack providers of the exception reports, set by the stack-trace unit (a
// program without it writes reports without stack blocks). Set them before
// other threads start.
// Appends the stack recorded at the raise of the current thread's exception
// (without symbol lookup for a stack overflow), then its frame listing.
using TExceptionStackProvider = void (*)(TUnicodeStringList& list,
                                         const std::exception* e,
                                         bool stackOverflow);
// Appends the calling thread's current stack.
using TCurrentStackProvider = void (*)(TUnicodeStringList& list);
void SetStackProviders(TExceptionStackProvider exceptionStack,
                       TCurrentStackProvider currentStack);
// Appends the stack of an operating-system exception, walked from its
// context with the fault address first (no symbol lookup for a stack
// overflow); topOfStack as in LogFaultReport.
using TFaultStackProvider = void (*)(TUnicodeStringList& list,
                                     const EXCEPTION_POINTERS& pointers,
                                     const void* topOfStack, bool stackOverflow);
void SetFaultStackProvider(TFaultStackProvider provider);
// The code address of the latest C++ throw of the calling thread (null when
// unknown), for the address of the unhandled-exception lines; set by the
// raise hooks.
using TRaiseAddressProvider = const void* (*)();
void SetRaiseAddressProvider(TRaiseAddressProvider provider);

// The process logger's top-level exception filter, installed by the global
// logger (and removed by its destructor while it is still the installed
// one). For an operating-system exception that nothing handled it writes
// the "Unhandled Exception" line and the stack block, then passes the
// exception on to the filter that was installed before (the crash-dump
// writer: install that one first), or ends the process when there was none
// (EXCEPTION_EXECUTE_HANDLER). A stack overflow is reported from a helper
// thread (the faulting thread has no stack left) and then ends the process
// with its code at once (no further filter, so no dump). Only the first
// fault of the process is reported.
LONG WINAPI DebugUnhandledFilter(EXCEPTION_POINTERS* pointers);

// Answers whether the program's application object exists and is not
// terminating; registered by the user-interface layer, which routes its
// application exception event to ApplicationExceptionToLog. Nothing
// registered: no application object.
using TApplicationRunningCheck = bool (*)();
void SetApplicationRunningCheck(TApplicationRunningCheck check);
// The application exception event's target: AppException of the process
// logger, when there is one.
void ApplicationExceptionToLog(TObject* sender, const std::exception* e);
