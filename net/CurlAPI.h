// CurlAPI: libcurl.dll bound at run time.
//
// The programs do not link libcurl: BindCurlApi loads "libcurl.dll" and
// binds its 22 exports into the 27 function pointers of Curl (all or
// nothing; every missing export is logged). curl_easy_setopt,
// curl_multi_setopt and curl_share_setopt are variadic in C; they are bound
// into one pointer per value type (32-bit integer, data pointer, 64-bit
// integer, callback). For integer and pointer arguments the cdecl (32-bit)
// and the Windows x64 conventions pass a variadic argument exactly like a
// fixed one, so each typed pointer calls the same export correctly.
//
// The declarations below are written from libcurl's documented interface
// (cdecl exports; a C "long" is 32 bits on both Windows targets; curl_off_t
// is 64 bits). Only what the program uses is declared.
//
// Threads: bind, global init and unbind run on the main thread during
// start-up and shutdown; the pointers are read from any thread afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <windows.h>

// Opaque handles of the library.
struct TCurlEasyHandle;   // CURL
struct TCurlMultiHandle;  // CURLM
struct TCurlShareHandle;  // CURLSH

using TCurlCode = int32_t;       // CURLcode
using TCurlMultiCode = int32_t;  // CURLMcode
using TCurlShareCode = int32_t;  // CURLSHcode

// One node of a curl header list (struct curl_slist).
struct TCurlSListNode {
  char* Data;
  TCurlSListNode* Next;
};

// A certificate blob as curl takes it (struct curl_blob).
struct TCurlBlob {
  void* Data;
  size_t Length;
  uint32_t Flags;  // 0 = curl uses the caller's memory, 1 = curl copies it
};

// A message of curl_multi_info_read (struct CURLMsg).
struct TCurlMsg {
  int32_t Msg;  // CURLMSG_DONE = 1
  TCurlEasyHandle* EasyHandle;
  union {
    void* Whatever;
    TCurlCode Result;
  } Data;
};

#if defined(__i386__)
static_assert(sizeof(TCurlSListNode) == 8, "curl_slist, 32-bit");
static_assert(sizeof(TCurlBlob) == 12, "curl_blob, 32-bit");
static_assert(sizeof(TCurlMsg) == 12, "CURLMsg, 32-bit");
#else
static_assert(sizeof(TCurlBlob) == 24, "curl_blob, 64-bit");
static_assert(sizeof(TCurlMsg) == 24, "CURLMsg, 64-bit");
#endif
static_assert(sizeof(long) == 4, "a C long of libcurl is 32 bits on Windows");

// ---------------------------------------------------------------- numbers

// Result codes (CURLcode) used by the program.
constexpr TCurlCode CURLE_OK = 0;
constexpr TCurlCode CURLE_UNSUPPORTED_PROTOCOL = 1;
constexpr TCurlCode CURLE_FAILED_INIT = 2;
constexpr TCurlCode CURLE_COULDNT_RESOLVE_PROXY = 5;
constexpr TCurlCode CURLE_COULDNT_RESOLVE_HOST = 6;
constexpr TCurlCode CURLE_COULDNT_CONNECT = 7;
constexpr TCurlCode CURLE_WEIRD_SERVER_REPLY = 8;
constexpr TCurlCode CURLE_PARTIAL_FILE = 18;
constexpr TCurlCode CURLE_WRITE_ERROR = 23;
constexpr TCurlCode CURLE_OPERATION_TIMEDOUT = 28;
constexpr TCurlCode CURLE_SSL_CONNECT_ERROR = 35;
constexpr TCurlCode CURLE_ABORTED_BY_CALLBACK = 42;
constexpr TCurlCode CURLE_BAD_FUNCTION_ARGUMENT = 43;
constexpr TCurlCode CURLE_TOO_MANY_REDIRECTS = 47;
constexpr TCurlCode CURLE_UNKNOWN_OPTION = 48;
constexpr TCurlCode CURLE_PEER_FAILED_VERIFICATION = 60;
constexpr TCurlCode CURLE_BAD_CONTENT_ENCODING = 61;

constexpr TCurlMultiCode CURLM_CALL_MULTI_PERFORM = -1;
constexpr TCurlMultiCode CURLM_OK = 0;
constexpr int32_t CURLMSG_DONE = 1;

constexpr TCurlShareCode CURLSHE_OK = 0;
constexpr TCurlShareCode CURLSHE_BAD_OPTION = 1;
constexpr TCurlShareCode CURLSHE_NOT_BUILT_IN = 5;

constexpr int32_t CURL_GLOBAL_ALL = 3;

// Easy options: the number is the option's type base plus its index
// (0 integer, 10000 pointer, 20000 callback, 30000 64-bit, 40000 blob).
constexpr int32_t CURLOPT_WRITEDATA = 10001;
constexpr int32_t CURLOPT_URL = 10002;
constexpr int32_t CURLOPT_PROXY = 10004;
constexpr int32_t CURLOPT_RANGE = 10007;
constexpr int32_t CURLOPT_READDATA = 10009;
constexpr int32_t CURLOPT_WRITEFUNCTION = 20011;
constexpr int32_t CURLOPT_READFUNCTION = 20012;
constexpr int32_t CURLOPT_LOW_SPEED_LIMIT = 19;
constexpr int32_t CURLOPT_LOW_SPEED_TIME = 20;
constexpr int32_t CURLOPT_HTTPHEADER = 10023;
constexpr int32_t CURLOPT_HEADERDATA = 10029;
constexpr int32_t CURLOPT_SSLVERSION = 32;
constexpr int32_t CURLOPT_TIMECONDITION = 33;
constexpr int32_t CURLOPT_TIMEVALUE = 34;
constexpr int32_t CURLOPT_VERBOSE = 41;
constexpr int32_t CURLOPT_NOBODY = 44;
constexpr int32_t CURLOPT_POST = 47;
constexpr int32_t CURLOPT_FOLLOWLOCATION = 52;
constexpr int32_t CURLOPT_SSL_VERIFYPEER = 64;
constexpr int32_t CURLOPT_MAXREDIRS = 68;
constexpr int32_t CURLOPT_FILETIME = 69;
constexpr int32_t CURLOPT_HEADERFUNCTION = 20079;
constexpr int32_t CURLOPT_HTTPGET = 80;
constexpr int32_t CURLOPT_DEBUGFUNCTION = 20094;
constexpr int32_t CURLOPT_DEBUGDATA = 10095;
constexpr int32_t CURLOPT_BUFFERSIZE = 98;
constexpr int32_t CURLOPT_SHARE = 10100;
constexpr int32_t CURLOPT_ACCEPT_ENCODING = 10102;
constexpr int32_t CURLOPT_POSTFIELDSIZE_LARGE = 30120;
constexpr int32_t CURLOPT_SEEKFUNCTION = 20167;
constexpr int32_t CURLOPT_SEEKDATA = 10168;
constexpr int32_t CURLOPT_SSL_OPTIONS = 216;
constexpr int32_t CURLOPT_PIPEWAIT = 237;
constexpr int32_t CURLOPT_TIMEVALUE_LARGE = 30270;
constexpr int32_t CURLOPT_CAINFO_BLOB = 40309;

// Info ids: type base (0x100000 text, 0x200000 integer, 0x600000 64-bit)
// plus index.
constexpr int32_t CURLINFO_RESPONSE_CODE = 0x200002;
constexpr int32_t CURLINFO_FILETIME = 0x20000E;
constexpr int32_t CURLINFO_FILETIME_T = 0x60000E;
constexpr int32_t CURLINFO_CONTENT_LENGTH_DOWNLOAD_T = 0x60000F;
constexpr int32_t CURLINFO_CONTENT_TYPE = 0x100012;
constexpr int32_t CURLINFO_PRIMARY_IP = 0x100020;

// Multi options.
constexpr int32_t CURLMOPT_MAXCONNECTS = 6;

// Share options and the kinds of shared data.
constexpr int32_t CURLSHOPT_SHARE = 1;
constexpr int32_t CURLSHOPT_LOCKFUNC = 3;
constexpr int32_t CURLSHOPT_UNLOCKFUNC = 4;
constexpr int32_t CURLSHOPT_USERDATA = 5;
constexpr int32_t CURL_LOCK_DATA_DNS = 3;
constexpr int32_t CURL_LOCK_DATA_SSL_SESSION = 4;
constexpr int32_t CURL_LOCK_DATA_CONNECT = 5;
constexpr int32_t CURL_LOCK_DATA_PSL = 6;

// Time conditions, SSL options, seek answers, read abort.
constexpr int32_t CURL_TIMECOND_NONE = 0;
constexpr int32_t CURL_TIMECOND_IFMODSINCE = 1;
constexpr int32_t CURLSSLOPT_NO_REVOKE = 2;
constexpr int32_t CURL_SEEKFUNC_OK = 0;
constexpr int32_t CURL_SEEKFUNC_FAIL = 1;
constexpr size_t CURL_READFUNC_ABORT = 0x10000000;

// ---------------------------------------------------------------- callbacks

using TCurlDataCallback = size_t(__cdecl*)(char* data, size_t size, size_t count,
                                           void* user);
using TCurlSeekCallback = int(__cdecl*)(void* user, int64_t offset, int origin);
using TCurlDebugCallback = int(__cdecl*)(TCurlEasyHandle* handle, int32_t infoType,
                                         char* data, size_t size, void* user);
using TCurlLockCallback = void(__cdecl*)(TCurlEasyHandle* handle, int32_t data,
                                         int32_t access, void* user);
using TCurlUnlockCallback = void(__cdecl*)(TCurlEasyHandle* handle, int32_t data,
                                           void* user);
// Any callback, as curl_easy_setopt takes it.
using TCurlAnyCallback = void(__cdecl*)();

// ---------------------------------------------------------------- entry points

// The bound entry points, in binding order; all null while unbound.
struct TCurlFunctions {
  TCurlCode(__cdecl* curl_global_init)(int32_t flags);
  void(__cdecl* curl_global_cleanup)();
  const char*(__cdecl* curl_version)();
  TCurlSListNode*(__cdecl* curl_slist_append)(TCurlSListNode* list, const char* text);
  void(__cdecl* curl_slist_free_all)(TCurlSListNode* list);
  TCurlEasyHandle*(__cdecl* curl_easy_init)();
  void(__cdecl* curl_easy_cleanup)(TCurlEasyHandle* handle);
  void(__cdecl* curl_easy_reset)(TCurlEasyHandle* handle);
  TCurlCode(__cdecl* curl_easy_setopt_int32)(TCurlEasyHandle* handle, int32_t option,
                                             int32_t value);
  TCurlCode(__cdecl* curl_easy_setopt_pointer)(TCurlEasyHandle* handle, int32_t option,
                                               const void* value);
  TCurlCode(__cdecl* curl_easy_setopt_int64)(TCurlEasyHandle* handle, int32_t option,
                                             int64_t value);
  TCurlCode(__cdecl* curl_easy_setopt_callback)(TCurlEasyHandle* handle, int32_t option,
                                                TCurlAnyCallback value);
  // The answer is written through value (a long, char* or curl_off_t).
  TCurlCode(__cdecl* curl_easy_getinfo)(TCurlEasyHandle* handle, int32_t info, void* value);
  TCurlMultiHandle*(__cdecl* curl_multi_init)();
  TCurlMultiCode(__cdecl* curl_multi_add_handle)(TCurlMultiHandle* multi,
                                                 TCurlEasyHandle* handle);
  TCurlMultiCode(__cdecl* curl_multi_remove_handle)(TCurlMultiHandle* multi,
                                                    TCurlEasyHandle* handle);
  TCurlMultiCode(__cdecl* curl_multi_perform)(TCurlMultiHandle* multi, int* running);
  TCurlMultiCode(__cdecl* curl_multi_cleanup)(TCurlMultiHandle* multi);
  TCurlMsg*(__cdecl* curl_multi_info_read)(TCurlMultiHandle* multi, int* queued);
  TCurlMultiCode(__cdecl* curl_multi_timeout)(TCurlMultiHandle* multi, long* timeoutMs);
  // The sockets the transfers wait on, into the system's fd_set records.
  TCurlMultiCode(__cdecl* curl_multi_fdset)(TCurlMultiHandle* multi, void* readSet,
                                            void* writeSet, void* exceptSet, int* maxFd);
  TCurlMultiCode(__cdecl* curl_multi_setopt_int32)(TCurlMultiHandle* multi, int32_t option,
                                                   int32_t value);
  TCurlMultiCode(__cdecl* curl_multi_setopt_pointer)(TCurlMultiHandle* multi,
                                                     int32_t option, const void* value);
  TCurlShareHandle*(__cdecl* curl_share_init)();
  TCurlShareCode(__cdecl* curl_share_setopt_int32)(TCurlShareHandle* share, int32_t option,
                                                   int32_t value);
  TCurlShareCode(__cdecl* curl_share_setopt_pointer)(TCurlShareHandle* share,
                                                     int32_t option, const void* value);
  TCurlShareCode(__cdecl* curl_share_cleanup)(TCurlShareHandle* share);
  const char*(__cdecl* curl_easy_strerror)(TCurlCode code);
};

extern TCurlFunctions Curl;

// Binds "libcurl.dll": without a folder by bare name; folderIsFolder set:
// folder + "\libcurl.dll"; clear: folder is the DLL's full path. False at
// once (nothing changed) when already bound; false when the DLL cannot be
// loaded ("Unable to load " + path) or an export is missing ("Unable to
// resolve " + name + " from " + path; the DLL is freed again).
bool BindCurlApi(const std::wstring& folder, bool folderIsFolder);
// Runs CurlGlobalCleanup when needed, then frees the DLL and clears every
// pointer. Also done when the process ends.
void UnbindCurlApi();
// Non-null exactly while bound.
HMODULE CurlModule();
bool CurlApiBound();

// curl_global_init(CURL_GLOBAL_ALL) unless it already succeeded (through
// curl_global_init_mem with the unit's allocation functions when the library
// exports it); a failure
// is logged ("curl_global_init " + code) and the next call tries again.
// False while libcurl is not bound. Main thread, before other threads use
// curl.
bool CurlGlobalInit();
// curl_global_cleanup when CurlGlobalInit succeeded (the flag is cleared).
void CurlGlobalCleanup();
bool CurlGlobalInitDone();
// libcurl's large blocks (the receive buffers of finished transfers) are
// kept for the next transfers (see CurlGlobalInit); this gives them back to
// the system. Any thread; the HTTP service calls it when it has nothing left
// to do. Cheap when there is nothing to give back.
void CurlReleaseSpareBuffers();
