/*
 * Walks the stack for frames that take part in exception handling and decodes their C++ exception
 * tables (LSDA). EnumEHFrames passes frames to visit from the innermost outwards until visit
 * returns false. The Lsda, RegionStart and Ip of a frame are what ReadEHFrameInfo needs to find
 * the landing pad and catch types for that point, and TypeMatchesByName tells whether a thrown
 * type fits a caught one. The readers advance a shared pointer, so fields must be read in table
 * order.
 */
#include "common/DebugEHTableUtil.h"

#include <windows.h>

#include <cxxabi.h>
#include <unwind.h>

#include <cstring>

#include "common/DebugSysUtil.h"

#if defined(_WIN64)
// The C++ run time's personality routine on x86_64 (the language handler of
// every function with C++ cleanups or catch clauses).
extern "C" EXCEPTION_DISPOSITION __gxx_personality_seh0(PEXCEPTION_RECORD, void*, PCONTEXT,
                                                        void*);
#endif

namespace {

// DWARF pointer encodings used by the tables.
constexpr uint8_t PeOmit = 0xFF;
constexpr uint8_t PeIndirect = 0x80;
constexpr uint8_t PePcRel = 0x10;

// Seven bits per byte, lowest group first, with bit 7 set while more follow: 80 01 gives 0 + (1 <<
// 7) = 128. A value still going on after ten bytes fails.
bool ReadULeb(const uint8_t*& p, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const uint8_t byte = *p++;
    value |= uint64_t{byte & 0x7Fu} << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

bool ReadSLeb(const uint8_t*& p, int64_t& value) {
  uint64_t result = 0;
  int shift = 0;
  uint8_t byte;
  do {
    if (shift >= 64) return false;
    byte = *p++;
    result |= uint64_t{byte & 0x7Fu} << shift;
    shift += 7;
  } while (byte & 0x80);
  // Bit 6 of the last byte is the sign: 7F gives 127, then all bits from 7 up are set, making -1.
  // After ten bytes shift is 70, and shifting by that much would be undefined.
  if (shift < 64 && (byte & 0x40)) result |= ~uint64_t{0} << shift;
  value = static_cast<int64_t>(result);
  return true;
}

template <class T>
uint64_t ReadRaw(const uint8_t*& p) {
  T v;
  // Table fields need not be aligned, so the value is copied out instead of being read through a
  // cast pointer.
  std::memcpy(&v, p, sizeof(T));
  p += sizeof(T);
  return static_cast<uint64_t>(v);
}

// Size of a fixed-size encoded value (0 for the variable-length forms).
size_t EncodedSize(uint8_t encoding) {
  // The low four bits hold the format. ReadCatchType computes positions from this size, so it
  // refuses the forms that answer 0.
  switch (encoding & 0x0F) {
    case 0x00: return sizeof(void*);
    case 0x02: case 0x0A: return 2;
    case 0x03: case 0x0B: return 4;
    case 0x04: case 0x0C: return 8;
    default: return 0;
  }
}

bool ReadEncoded(const uint8_t*& p, uint8_t encoding, uintptr_t& value) {
  value = 0;
  if (encoding == PeOmit) return true;
  // Kept because a pc-relative value counts from the address of its own field, not from where p
  // stands after the read.
  const uint8_t* start = p;
  uint64_t v = 0;
  int64_t sv = 0;
  switch (encoding & 0x0F) {
    case 0x00: v = ReadRaw<uintptr_t>(p); break;
    case 0x01: if (!ReadULeb(p, v)) return false; break;
    case 0x02: v = ReadRaw<uint16_t>(p); break;
    case 0x03: v = ReadRaw<uint32_t>(p); break;
    case 0x04: v = ReadRaw<uint64_t>(p); break;
    case 0x09: if (!ReadSLeb(p, sv)) return false; v = static_cast<uint64_t>(sv); break;
    // Signed forms are widened with their sign so that adding the base can also lead backwards:
    // FFF0 becomes -16.
    case 0x0A: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(ReadRaw<uint16_t>(p)))); break;
    case 0x0B: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ReadRaw<uint32_t>(p)))); break;
    case 0x0C: v = ReadRaw<uint64_t>(p); break;
    default: return false;
  }
  value = static_cast<uintptr_t>(v);
  // Zero stays null and gets no base. ReadCatchType needs this for catch (...), ReadEHFrameInfo
  // for an entry without a landing pad.
  if (value == 0) return true;
  switch (encoding & 0x70) {
    case 0x00: break;
    case PePcRel: value += reinterpret_cast<uintptr_t>(start); break;
    default: return false;  // text-, data- and function-relative forms are not produced here
  }
  // The value is then the address of a slot that holds the real pointer.
  if (encoding & PeIndirect) {
    if (!ReadMemory(reinterpret_cast<const void*>(value), &value, sizeof(value))) return false;
  }
  return true;
}

// The catch type of a positive filter, null for catch (...).
bool ReadCatchType(const uint8_t* typeBase, uint8_t encoding, int64_t filter,
                   const std::type_info*& type) {
  const size_t size = EncodedSize(encoding);
  if (!typeBase || size == 0) return false;
  // Type entries lie below typeBase: with 4-byte entries filter 1 is at typeBase - 4 and filter 2
  // at typeBase - 8.
  const uint8_t* p = typeBase - static_cast<size_t>(filter) * size;
  uintptr_t value = 0;
  if (!ReadEncoded(p, encoding, value)) return false;
  type = reinterpret_cast<const std::type_info*>(value);
  return true;
}

bool ReadActions(const uint8_t* record, const uint8_t* typeBase, uint8_t typeEncoding,
                 TEHFrameInfo& info) {
  // The limit ends a chain whose links form a loop.
  for (int guard = 0; guard < 256; ++guard) {
    int64_t filter = 0, displacement = 0;
    if (!ReadSLeb(record, filter)) return false;
    // The displacement counts from its own field, not from the start of the record. For the bytes
    // 02 7D at offset 2, filter is 2 and the field at offset 3 holds -3, so the next record is at
    // offset 0.
    const uint8_t* next = record;
    if (!ReadSLeb(record, displacement)) return false;
    if (filter > 0) {
      const std::type_info* type = nullptr;
      if (!ReadCatchType(typeBase, typeEncoding, filter, type)) return false;
      info.CatchTypes.push_back(type);
    } else if (filter == 0) {
      info.HasCleanup = true;
    } else {
      info.HasNoexcept = true;
    }
    if (displacement == 0) return true;
    record = next + displacement;
  }
  return false;
}

const char* PlainName(const std::type_info& type) {
  const char* name = type.name();
  return *name == '*' ? name + 1 : name;  // a leading '*' marks a type of internal linkage
}

}  // namespace

bool ReadEHFrameInfo(const uint8_t* lsda, uintptr_t regionStart, uintptr_t ip,
                     TEHFrameInfo& info) {
  // Reset before any test, so no result of an earlier call survives. When false is returned, info
  // may still be partly filled.
  info = TEHFrameInfo();
  if (!lsda) return false;
  const uint8_t* p = lsda;
  const uint8_t landingPadEncoding = *p++;
  uintptr_t landingPadBase = regionStart;
  if (landingPadEncoding != PeOmit && !ReadEncoded(p, landingPadEncoding, landingPadBase))
    return false;
  const uint8_t typeEncoding = *p++;
  const uint8_t* typeBase = nullptr;
  if (typeEncoding != PeOmit) {
    uint64_t offset = 0;
    if (!ReadULeb(p, offset)) return false;
    // The offset counts from the byte after itself, so p must already have moved past it.
    typeBase = p + offset;
  }
  const uint8_t callSiteEncoding = *p++;
  uint64_t tableLength = 0;
  if (!ReadULeb(p, tableLength)) return false;
  const uint8_t* actionTable = p + tableLength;
  while (p < actionTable) {
    uintptr_t start = 0, length = 0, landingPad = 0;
    uint64_t action = 0;
    // All four fields are read before any test, so that continue leaves p on the next entry.
    if (!ReadEncoded(p, callSiteEncoding, start) || !ReadEncoded(p, callSiteEncoding, length) ||
        !ReadEncoded(p, callSiteEncoding, landingPad) || !ReadULeb(p, action))
      return false;
    if (ip < regionStart + start) return false;  // the table is sorted
    if (ip >= regionStart + start + length) continue;
    if (landingPad == 0) return false;  // nothing to do in this frame
    info.LandingPad = landingPadBase + landingPad;
    if (action == 0) {
      info.HasCleanup = true;
      return true;
    }
    // Action numbers start at 1, since 0 means cleanup only; action 1 is the first byte of the
    // action table.
    return ReadActions(actionTable + action - 1, typeBase, typeEncoding, info);
  }
  return false;
}

// Searches the thrown type and then all its direct and indirect bases. Names are compared rather
// than type_info addresses, so copies of one type's information in different modules still match.
// A type that is neither kind of derived class adds nothing to pending, which ends its branch.
bool TypeMatchesByName(const std::type_info& thrown, const std::type_info& caught) {
  std::vector<const std::type_info*> pending{&thrown};
  const char* wanted = PlainName(caught);
  while (!pending.empty()) {
    const std::type_info* type = pending.back();
    pending.pop_back();
    if (std::strcmp(PlainName(*type), wanted) == 0) return true;
    if (auto* single = dynamic_cast<const abi::__si_class_type_info*>(type)) {
      pending.push_back(single->__base_type);
    } else if (auto* multi = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
      for (unsigned i = 0; i < multi->__base_count; ++i)
        pending.push_back(multi->__base_info[i].__base_type);
    }
  }
  return false;
}

// ================================================================ frame enumeration

#if defined(_WIN64)

void EnumEHFrames(const std::function<bool(const TEHFrame&)>& visit) {
  // The walk starts in this method's own frame; each pass then turns context into that of the
  // caller.
  CONTEXT context;
  RtlCaptureContext(&context);
  const auto top = reinterpret_cast<uintptr_t>(GetStackTop());
  bool first = true;
  for (int guard = 0; guard < 4096; ++guard) {
    const uintptr_t pc = context.Rip;
    const uintptr_t sp = context.Rsp;
    if (pc == 0 || sp >= top) return;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &imageBase, nullptr);
    if (!function) {  // a leaf: the return address is on top of the stack
      // Without an unwind entry nothing was pushed, so popping the 8-byte return address gives the
      // caller's context.
      if (!ReadMemory(reinterpret_cast<const void*>(sp), &context.Rip, sizeof(DWORD64))) return;
      context.Rsp += 8;
      first = false;
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    PEXCEPTION_ROUTINE handler = RtlVirtualUnwind(UNW_FLAG_EHANDLER, imageBase, pc, function,
                                                  &context, &handlerData, &establisher, nullptr);
    if (handler) {
      TEHFrame frame;
      frame.FrameAddress = establisher;
      // A return address points behind the call and may already belong to the next range. For a
      // range 0x1020 .. 0x102F ending in a call it is 0x1030, and 0x102F finds the right entry.
      // The first pc is no such caller address and stays as it is.
      frame.Ip = first ? pc : pc - 1;
      frame.Handler = reinterpret_cast<uintptr_t>(handler);
      frame.CxxFrame = frame.Handler == reinterpret_cast<uintptr_t>(&__gxx_personality_seh0);
      // The handler data has the LSDA layout only for the C++ personality routine; for other
      // handlers it stays null, which ReadEHFrameInfo refuses.
      frame.Lsda = frame.CxxFrame ? static_cast<const uint8_t*>(handlerData) : nullptr;
      frame.RegionStart = imageBase + function->BeginAddress;
      if (!visit(frame)) return;
    }
    first = false;
    if (context.Rsp <= sp) return;  // frames must rise
  }
}

#else

namespace {

struct TBacktraceState {
  // Points to the caller's function object, which lives until the walk has returned.
  const std::function<bool(const TEHFrame&)>* Visit;
  bool Stopped = false;
};

_Unwind_Reason_Code BacktraceStep(_Unwind_Context* context, void* data) {
  auto* state = static_cast<TBacktraceState*>(data);
  const auto* lsda = reinterpret_cast<const uint8_t*>(_Unwind_GetLanguageSpecificData(context));
  // Frames without a table are passed over and the walk goes on.
  if (!lsda) return _URC_NO_REASON;
  int beforeInsn = 0;
  uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInsn);
  // beforeInsn is set when ip already names the instruction itself, as in a signal frame; only a
  // return address is moved back into its call.
  if (!beforeInsn && ip) --ip;
  TEHFrame frame;
  frame.FrameAddress = _Unwind_GetCFA(context);
  frame.Ip = ip;
  frame.Lsda = lsda;
  frame.RegionStart = _Unwind_GetRegionStart(context);
  frame.CxxFrame = true;
  if ((*state->Visit)(frame)) return _URC_NO_REASON;
  state->Stopped = true;
  // A code other than _URC_NO_REASON makes _Unwind_Backtrace stop.
  return _URC_END_OF_STACK;
}

}  // namespace

void EnumEHFrames(const std::function<bool(const TEHFrame&)>& visit) {
  TBacktraceState state{&visit};
  _Unwind_Backtrace(BacktraceStep, &state);
}

#endif
