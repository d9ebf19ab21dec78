/*
 * Binds zlib1.dll at run time into the shared table ZLib, turns zlib's negative return codes into
 * exceptions and runs crc32 over buffers of any length. A single binding object ties each export
 * name to its pointer in ZLib, and binding, unbinding and the bound test all go through it.
 * BindZLib must have succeeded before ZLibCrc32 is called, since that calls through a pointer
 * which is null until then.
 */
#include "common/ZLibWinUtil.h"

#include <algorithm>

#include "common/DynLoadUtil.h"
#include "common/FormatUtil.h"

TZLibFunctions ZLib{};

namespace {

// The binding of zlib1.dll with its exports in their fixed order.
class TZLibBinding : public TDllBinding {
 public:
  TZLibBinding() : TDllBinding(L"zlib1.dll") {
    AddExport("zlibVersion", ZLib.zlibVersion);
    AddExport("deflateInit_", ZLib.deflateInit_);
    AddExport("deflate", ZLib.deflate);
    AddExport("deflateEnd", ZLib.deflateEnd);
    AddExport("inflateInit_", ZLib.inflateInit_);
    AddExport("inflate", ZLib.inflate);
    AddExport("inflateEnd", ZLib.inflateEnd);
    AddExport("deflateInit2_", ZLib.deflateInit2_);
    AddExport("deflateSetDictionary", ZLib.deflateSetDictionary);
    AddExport("deflateCopy", ZLib.deflateCopy);
    AddExport("deflateReset", ZLib.deflateReset);
    AddExport("deflateParams", ZLib.deflateParams);
    AddExport("deflateBound", ZLib.deflateBound);
    AddExport("deflatePrime", ZLib.deflatePrime);
    AddExport("inflateInit2_", ZLib.inflateInit2_);
    AddExport("inflateSetDictionary", ZLib.inflateSetDictionary);
    AddExport("inflateSync", ZLib.inflateSync);
    AddExport("inflateCopy", ZLib.inflateCopy);
    AddExport("inflateReset", ZLib.inflateReset);
    AddExport("inflateBackInit_", ZLib.inflateBackInit_);
    AddExport("inflateBack", ZLib.inflateBack);
    AddExport("inflateBackEnd", ZLib.inflateBackEnd);
    AddExport("zlibCompileFlags", ZLib.zlibCompileFlags);
    AddExport("compress", ZLib.compress);
    AddExport("compress2", ZLib.compress2);
    AddExport("compressBound", ZLib.compressBound);
    AddExport("uncompress", ZLib.uncompress);
    AddExport("adler32", ZLib.adler32);
    AddExport("crc32", ZLib.crc32);
    AddExport("zError", ZLib.zError);
    AddExport("inflateSyncPoint", ZLib.inflateSyncPoint);
    AddExport("get_crc_table", ZLib.get_crc_table);
  }
};

// The object is built at the first call, so it does not depend on the order in which the static
// objects of different units are set up.
TDllBinding& ZLibBinding() {
  static TZLibBinding binding;
  return binding;
}

}  // namespace

bool BindZLib(const std::wstring& folder, bool folderFlag) {
  return ZLibBinding().Bind(folder, folderFlag);
}

void UnbindZLib() { ZLibBinding().Unbind(); }

bool ZLibBound() { return ZLibBinding().IsBound(); }

int CheckZLibResult(int code) {
  // Positive codes such as zlibStreamEnd (1) and zlibNeedDict (2) are states of the stream that
  // the caller has to handle, not failures.
  if (code >= 0) return code;
  switch (code) {
    case zlibErrno: throw EZLibError(L"zlib returned: ERRNO");
    case zlibStreamError: throw EZLibError(L"zlib returned: Stream error");
    case zlibDataError: throw EZLibError(L"zlib returned: data error");
    case zlibMemError: throw EZLibError(L"zlib returned: memory error");
    case zlibBufError: throw EZLibError(L"zlib returned: buffer error");
    case zlibVersionError: throw EZLibError(L"zlib returned: version error");
    default: throw EZLibError(FormatText(L"zLib returned: unknown error (%d)", {code}));
  }
}

uint32_t ZLibCrc32(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // The DLL takes a 32-bit length, so at most 1 GiB goes into one call and crc carries the
    // running value on: 2.5 GiB takes three calls of 1, 1 and 0.5 GiB. A zero length makes no call
    // and returns crc unchanged.
    unsigned int part = static_cast<unsigned int>(std::min<size_t>(length, 0x40000000));
    crc = static_cast<uint32_t>(ZLib.crc32(crc, p, part));
    p += part;
    length -= part;
  }
  return crc;
}
