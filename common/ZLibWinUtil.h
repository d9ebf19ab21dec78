// ZLibWinUtil: zlib1.dll bound at run time.
//
// BindZLib loads "zlib1.dll" and binds its 32 exports into ZLib (all or
// nothing, every missing export logged); UnbindZLib frees it again (also at
// the end of the process). The compression streams (CompressUtil.h) call
// deflateInit2_, deflate, deflateReset, deflateEnd, inflateInit2_, inflate,
// inflateEnd and crc32; every init call passes ZLibHeaderVersion and
// sizeof(TZStream).
//
// The stream record and the function types below are written from zlib's
// documented interface for the Windows DLL (cdecl exports; uLong is a
// 32-bit unsigned long on both Windows targets).
//
// Threads: bind and unbind on the main thread during start-up and shutdown;
// the bound pointers are read from any thread afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "common/Exceptions.h"

// zlib's z_stream. 56 bytes on 32-bit Windows.
struct TZStream {
  const uint8_t* next_in;
  unsigned int avail_in;
  unsigned long total_in;
  uint8_t* next_out;
  unsigned int avail_out;
  unsigned long total_out;
  const char* msg;
  void* state;
  void* (*zalloc)(void* opaque, unsigned int items, unsigned int size);
  void (*zfree)(void* opaque, void* address);
  void* opaque;
  int data_type;
  unsigned long adler;
  unsigned long reserved;
};
#if defined(__i386__)
static_assert(sizeof(TZStream) == 56, "zlib's 32-bit z_stream");
#endif

// The version text handed to the init calls: the zlib interface this code
// was written against (the DLL checks the major version).
constexpr const char* ZLibHeaderVersion = "1.2.13";

// Return codes, flush values and parameters used by the streams.
constexpr int zlibOk = 0;
constexpr int zlibStreamEnd = 1;
constexpr int zlibNeedDict = 2;
constexpr int zlibErrno = -1;
constexpr int zlibStreamError = -2;
constexpr int zlibDataError = -3;
constexpr int zlibMemError = -4;
constexpr int zlibBufError = -5;
constexpr int zlibVersionError = -6;
constexpr int zlibNoFlush = 0;
constexpr int zlibSyncFlush = 2;
constexpr int zlibFinish = 4;
constexpr int zlibDeflated = 8;
constexpr int zlibDefaultStrategy = 0;

using TZInFunc = unsigned int (*)(void* desc, const uint8_t** buffer);
using TZOutFunc = int (*)(void* desc, uint8_t* buffer, unsigned int length);

// One pointer per export, null while unbound.
struct TZLibFunctions {
  const char* (*zlibVersion)();
  int (*deflateInit_)(TZStream* strm, int level, const char* version, int streamSize);
  int (*deflate)(TZStream* strm, int flush);
  int (*deflateEnd)(TZStream* strm);
  int (*inflateInit_)(TZStream* strm, const char* version, int streamSize);
  int (*inflate)(TZStream* strm, int flush);
  int (*inflateEnd)(TZStream* strm);
  int (*deflateInit2_)(TZStream* strm, int level, int method, int windowBits, int memLevel,
                       int strategy, const char* version, int streamSize);
  int (*deflateSetDictionary)(TZStream* strm, const uint8_t* dictionary, unsigned int length);
  int (*deflateCopy)(TZStream* dest, TZStream* source);
  int (*deflateReset)(TZStream* strm);
  int (*deflateParams)(TZStream* strm, int level, int strategy);
  unsigned long (*deflateBound)(TZStream* strm, unsigned long sourceLength);
  int (*deflatePrime)(TZStream* strm, int bits, int value);
  int (*inflateInit2_)(TZStream* strm, int windowBits, const char* version, int streamSize);
  int (*inflateSetDictionary)(TZStream* strm, const uint8_t* dictionary, unsigned int length);
  int (*inflateSync)(TZStream* strm);
  int (*inflateCopy)(TZStream* dest, TZStream* source);
  int (*inflateReset)(TZStream* strm);
  int (*inflateBackInit_)(TZStream* strm, int windowBits, uint8_t* window, const char* version,
                          int streamSize);
  int (*inflateBack)(TZStream* strm, TZInFunc in, void* inDesc, TZOutFunc out, void* outDesc);
  int (*inflateBackEnd)(TZStream* strm);
  unsigned long (*zlibCompileFlags)();
  int (*compress)(uint8_t* dest, unsigned long* destLength, const uint8_t* source,
                  unsigned long sourceLength);
  int (*compress2)(uint8_t* dest, unsigned long* destLength, const uint8_t* source,
                   unsigned long sourceLength, int level);
  unsigned long (*compressBound)(unsigned long sourceLength);
  int (*uncompress)(uint8_t* dest, unsigned long* destLength, const uint8_t* source,
                    unsigned long sourceLength);
  unsigned long (*adler32)(unsigned long adler, const uint8_t* buffer, unsigned int length);
  unsigned long (*crc32)(unsigned long crc, const uint8_t* buffer, unsigned int length);
  const char* (*zError)(int code);
  int (*inflateSyncPoint)(TZStream* strm);
  const uint32_t* (*get_crc_table)();
};

extern TZLibFunctions ZLib;

// "zlib1.dll" from folder (folderFlag set; else folder is the DLL's full
// path). False when already bound, when the DLL cannot be loaded or an
// export is missing (logged); true when all 32 exports are bound.
bool BindZLib(const std::wstring& folder, bool folderFlag);
// Frees the DLL and clears every pointer; nothing when not bound.
void UnbindZLib();
bool ZLibBound();

// A zlib failure: "zlib returned: data error" ...
class EZLibError : public Exception {
 public:
  using Exception::Exception;
};

// Passes codes >= 0 through; raises EZLibError for negative ones: -1
// "zlib returned: ERRNO", -2 "... Stream error", -3 "... data error", -4
// "... memory error", -5 "... buffer error", -6 "... version error", others
// "zLib returned: unknown error (<code>)".
int CheckZLibResult(int code);

// zlib's crc32 over any length (fed in pieces the 32-bit length can carry).
uint32_t ZLibCrc32(uint32_t crc, const void* data, size_t length);
