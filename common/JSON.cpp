/*
 * Parses JSON text by recursive descent and reports what it finds to a loader, which may build a
 * tree from it. ParseJSON opens an arena for the length of the parse; the parser calls the
 * loader's Begin, End and Abort methods as it goes down and up, and the simple loader hangs the
 * values under one root object. JSONAllocateBlock carves from the arena while the calling thread
 * owns it; the blocks may outlive the arena, and the last one freed releases its chunk. The
 * null-safe view wraps the lookups so that absent or differently typed values give defaults.
 */
#include "common/JSON.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/Exceptions.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

// ---------------------------------------------------------------- blocks
// A block has a header in front of it: the chunk it was carved from, or none
// for a block of the general memory manager. A chunk counts the blocks not
// freed yet; while a parse carves from it the count carries a large bias, so
// that frees in the meantime never bring it to 0. The parse settles the
// count when it moves on to the next chunk or ends; whoever brings it to 0
// frees the chunk.
struct TJSONChunk {
  std::atomic<int32_t> Live;
};

constexpr size_t BlockHeader = 8;  // keeps the blocks 8-byte aligned
constexpr size_t ChunkHeader = 8;
constexpr size_t ChunkSize = 64 * 1024;
// 4096 bytes. What is left of a chunk when a block does not fit stays unused, so this limit keeps
// the loss below 4104 bytes per chunk, the largest block with its header.
constexpr size_t LargestCarved = ChunkSize / 16;
// Far above the number of blocks one chunk can yield: (65536 - 8) / 8 = 8191 at the very most, so
// frees during the carving cannot use it up.
constexpr int32_t CarvingBias = 1 << 30;
static_assert(sizeof(TJSONChunk) <= ChunkHeader && sizeof(TJSONChunk*) <= BlockHeader);

// Chunks whose blocks were all freed wait here for the next parse, up to
// KeptChunkLimit of them: giving the memory back to the system and taking
// it again costs far more than the parse itself (the pages are unmapped,
// mapped again and faulted in one by one), most of all on a busy machine.
constexpr size_t KeptChunkLimit = 32 * 1024 * 1024 / ChunkSize;

// A stack of raw chunk memory shared by all threads under one lock. The chunk given last is taken
// first.
class TKeptChunks {
 public:
  TKeptChunks() { InitializeSRWLock(&FLock); }
  TKeptChunks(const TKeptChunks&) = delete;
  TKeptChunks& operator=(const TKeptChunks&) = delete;

  // A kept chunk's memory, or nullptr.
  void* Take() {
    AcquireSRWLockExclusive(&FLock);
    void* chunk = nullptr;
    if (!FChunks.empty()) {
      chunk = FChunks.back();
      FChunks.pop_back();
    }
    ReleaseSRWLockExclusive(&FLock);
    return chunk;
  }
  // Keeps the memory, or frees it when enough are kept.
  void Give(void* chunk) noexcept {
    AcquireSRWLockExclusive(&FLock);
    bool kept = false;
    if (FChunks.size() < KeptChunkLimit) {
      try {
        // The first Give reserves room for all 512 entries, so later ones do not reallocate under
        // the lock. If the reservation fails, the chunk is simply freed, which keeps Give
        // noexcept.
        if (FChunks.capacity() == 0) FChunks.reserve(KeptChunkLimit);
        FChunks.push_back(chunk);
        kept = true;
      } catch (const std::bad_alloc&) {
      }
    }
    ReleaseSRWLockExclusive(&FLock);
    if (!kept) std::free(chunk);
  }

 private:
  SRWLOCK FLock;
  std::vector<void*> FChunks;
};

// Never destroyed: a tree may be freed during static destruction; the
// kept memory goes back with the process.
TKeptChunks& KeptChunks() {
  static TKeptChunks* kept = new TKeptChunks();
  return *kept;
}

void FreeChunk(TJSONChunk* chunk) {
  // Ends the header object's lifetime but keeps its memory; NewChunk constructs a fresh header
  // when it takes the chunk again.
  chunk->~TJSONChunk();
  KeptChunks().Give(chunk);
}

// The chunks one parse carves blocks from, one after the other.
class TJSONArena {
 public:
  TJSONArena() = default;
  ~TJSONArena() { Retire(); }
  TJSONArena(const TJSONArena&) = delete;
  TJSONArena& operator=(const TJSONArena&) = delete;

  // nullptr for blocks too large to carve.
  void* Allocate(size_t size) {
    if (size > LargestCarved) return nullptr;
    // Adds the header and rounds up to a multiple of 8: a request for 20 bytes takes (20 + 15) &
    // ~7 = 32.
    size_t need = (size + BlockHeader + 7) & ~size_t{7};
    // Before the first chunk both pointers are null and the room is 0, so the first request also
    // comes through here. Retire must run before NewChunk, which overwrites FChunk and FCarved.
    if (need > static_cast<size_t>(FEnd - FNext)) {
      Retire();
      NewChunk();
    }
    char* header = FNext;
    FNext += need;
    // Counted in a plain member, since one thread carves; the shared atomic is touched just once,
    // in Retire. The header written next tells JSONFreeBlock which chunk the block belongs to.
    ++FCarved;
    *reinterpret_cast<TJSONChunk**>(header) = FChunk;
    return header + BlockHeader;
  }

 private:
  void NewChunk() {
    void* memory = KeptChunks().Take();
    if (!memory) memory = std::malloc(ChunkSize);
    if (!memory) throw std::bad_alloc();
    FChunk = new (memory) TJSONChunk{};
    FChunk->Live.store(CarvingBias, std::memory_order_relaxed);
    FNext = static_cast<char*>(memory) + ChunkHeader;
    FEnd = static_cast<char*>(memory) + ChunkSize;
    FCarved = 0;
  }
  void Retire() {
    if (!FChunk) return;
    // Swaps the bias for the real number of blocks. With 100 carved and 30 already freed, Live
    // goes from bias - 30 to 70, the blocks still in use. A result of 0 means all were freed
    // during the parse, and then no later free will release the chunk, so it is done here.
    int32_t settle = FCarved - CarvingBias;
    if (FChunk->Live.fetch_add(settle, std::memory_order_acq_rel) + settle == 0)
      FreeChunk(FChunk);
    FChunk = nullptr;
    FNext = FEnd = nullptr;
  }

  TJSONChunk* FChunk = nullptr;
  char* FNext = nullptr;
  char* FEnd = nullptr;
  int32_t FCarved = 0;
};

// The arena in use and the thread whose parse uses it (0: none). One parse
// at a time carves; a parse on another thread meanwhile takes its blocks
// from the general memory manager, one run from inside a loader carves from
// the outer parse's arena. (A thread check costs far less per block than a
// thread-local variable under this run-time.)
TJSONArena* CurrentArena = nullptr;
std::atomic<DWORD> CurrentArenaThread{0};

TJSONArena* ArenaOfThisThread() {
  // A relaxed load is enough: this thread's id can be stored here only by this thread itself, and
  // any other value means the arena is not ours. CurrentArena is read only after that check.
  DWORD owner = CurrentArenaThread.load(std::memory_order_relaxed);
  return owner != 0 && owner == GetCurrentThreadId() ? CurrentArena : nullptr;
}

// Makes the parse carve its blocks from an arena of its own when no other
// parse does.
class TArenaScope {
 public:
  TArenaScope() {
    DWORD none = 0;
    // Succeeds only when no thread owns an arena. A nested parse on the owning thread fails here
    // too, leaves FOwner false and so does not clear the outer parse's arena when it ends.
    FOwner = CurrentArenaThread.compare_exchange_strong(none, GetCurrentThreadId(),
                                                        std::memory_order_acquire);
    if (FOwner) CurrentArena = &FArena;
  }
  ~TArenaScope() {
    if (!FOwner) return;
    // The pointer is cleared before ownership is given up; the other way round, it could wipe the
    // pointer a new owner has just set. FArena is destroyed after this body and then settles its
    // last chunk.
    CurrentArena = nullptr;
    CurrentArenaThread.store(0, std::memory_order_release);
  }
  TArenaScope(const TArenaScope&) = delete;
  TArenaScope& operator=(const TArenaScope&) = delete;

 private:
  TJSONArena FArena;
  bool FOwner = false;
};

// Optional "-" and decimal digits within the signed 64-bit range.
bool TryParseDecimalInt64(const char* p, const char* end, int64_t& value) {
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  int64_t result = 0;  // negative while accumulating: the minimum fits
  // The positive limit is one step short of the minimum, as 9223372036854775808 would accumulate
  // to the minimum and could not be negated; with a minus sign in front the same digits are
  // accepted.
  const int64_t limit = negative ? std::numeric_limits<int64_t>::min()
                                 : -std::numeric_limits<int64_t>::max();
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (__builtin_mul_overflow(result, 10, &result) ||
        __builtin_sub_overflow(result, *p - '0', &result) || result < limit)
      return false;
  }
  value = negative ? result : -result;
  return true;
}

// For a number text that does not fit a double: true when its magnitude is
// below 1 (the value is too small to be told from 0, not too large).
bool IsTinyNumber(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  int64_t integerDigits = 0;
  int64_t leading = INT64_MIN;  // decimal exponent of the first non-zero digit
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (leading == INT64_MIN && *p != '0') leading = integerDigits;
    ++integerDigits;
  }
  if (leading != INT64_MIN) {
    // Turns the index of the first non-zero digit into its power of ten: 1234 has index 0 among 4
    // digits, giving 3.
    leading = integerDigits - 1 - leading;
  } else if (p < end && *p == '.') {
    int64_t position = 0;
    // Digits after the point count down from -1, so 0.00012 gives -4.
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      --position;
      if (leading == INT64_MIN && *p != '0') leading = position;
    }
  }
  if (leading == INT64_MIN) return false;
  while (p < end && *p != 'e' && *p != 'E') ++p;
  int64_t exponent = 0;
  bool negative = false;
  if (p < end) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // The cap keeps a long exponent from overflowing the 64-bit value while leaving it far outside
    // the range of a double.
    for (; p < end; ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), 1000000);
  }
  // For 0.00012e-400 this is -4 - 400 = -404, so the number is tiny; for 123e400 it is 2 + 400, so
  // it is too large.
  return leading + (negative ? -exponent : exponent) < 0;
}

// Recursive descent over the bytes; positions are 0-based here.
class TJSONParser {
 public:
  TJSONParser(const std::string& text, TJsonLoader& loader)
      : FText(text.data()), FLength(static_cast<int32_t>(text.size())), FLoader(loader) {
    FScratch.reserve(std::min<size_t>(text.size(), 240));
  }
  bool Run(int32_t start);

 private:
  void SkipSpace() {
    while (FPos < FLength && static_cast<uint8_t>(FText[FPos]) <= 32) ++FPos;
  }
  bool Literal(const char* word, int32_t length) {
    // Compares the remaining length first, so a word cut off by the end of the text is not read
    // past it. Nothing is consumed on a mismatch.
    if (FLength - FPos < length || std::memcmp(FText + FPos, word, length) != 0) return false;
    FPos += length;
    return true;
  }
  int32_t Digits() {
    int32_t from = FPos;
    while (FPos < FLength && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
    return FPos - from;
  }
  bool ReadValue(TObject* container);
  bool ReadNumber(TObject* container);
  bool ReadString(std::string& out);
  bool ReadEscape(std::string& out);
  bool ReadHex4(uint32_t& value);
  bool ReadArray(TObject* container);
  bool ReadObject(TObject* container);
  bool ReadMember(TObject* object);

  const char* FText;
  int32_t FLength;
  int32_t FPos = 0;
  int32_t FDepth = 0;
  TJsonLoader& FLoader;
  // Reused for every string value to save allocations. The loader gets a reference to it, and the
  // next string value overwrites the content, so a loader has to copy what it wants to keep.
  std::string FScratch;
};

bool TJSONParser::Run(int32_t start) {
  // start is 1-based and values below 1 count as 1. A UTF-8 byte order mark at that position is
  // skipped.
  FPos = std::max(start, 1) - 1;
  if (FPos > FLength) return false;
  if (FLength - FPos >= 3 && std::memcmp(FText + FPos, "\xEF\xBB\xBF", 3) == 0) FPos += 3;
  bool any = false;
  // Reads one top-level value after another until the loader says it is done or no further value
  // can be read. The result is true once a single value was read, even if the text after it is
  // malformed.
  while (ReadValue(nullptr)) {
    any = true;
    if (FLoader.Done()) break;
  }
  return any;
}

bool TJSONParser::ReadValue(TObject* container) {
  SkipSpace();
  if (FPos >= FLength) return false;
  const int32_t start = FPos;
  bool ok = false;
  switch (FText[FPos]) {
    case 't':
      if ((ok = Literal("true", 4))) FLoader.Boolean(container, true);
      break;
    case 'f':
      if ((ok = Literal("false", 5))) FLoader.Boolean(container, false);
      break;
    case 'n':
      if ((ok = Literal("null", 4))) FLoader.Null(container);
      break;
    case '"':
      // The buffer may still hold an earlier string, or part of one that failed, because
      // ReadString only appends.
      FScratch.clear();
      if ((ok = ReadString(FScratch))) FLoader.String(container, FScratch);
      break;
    case '[':
      ok = ReadArray(container);
      break;
    case '{':
      ok = ReadObject(container);
      break;
    default:
      // A closing bracket lands here as well: ReadNumber finds no digit and answers false, which
      // is how the loop in ReadArray notices the end of the array.
      ok = ReadNumber(container);
      break;
  }
  // Every failure rewinds to the start of the value, after the leading space, so the caller can
  // look at the character that stopped it.
  if (!ok) FPos = start;
  return ok;
}

bool TJSONParser::ReadNumber(TObject* container) {
  const int32_t start = FPos;
  if (FPos < FLength && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
  if (Digits() == 0) return false;
  // A fraction or an exponent makes the number a double even if its value is whole: 1e2 is
  // reported as Double 100, while 100 is reported as Integer.
  bool real = false;
  if (FPos < FLength && FText[FPos] == '.') {
    ++FPos;
    if (Digits() == 0) return false;
    real = true;
  }
  if (FPos < FLength && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
    ++FPos;
    if (FPos < FLength && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
    if (Digits() == 0) return false;
    real = true;
  }
  const char* first = FText + start;
  const char* last = FText + FPos;
  if (real) {
    // std::from_chars does not accept a leading plus sign, so it is skipped.
    const char* digits = *first == '+' ? first + 1 : first;
    double value = 0;
    auto [end, error] = std::from_chars(digits, last, value);
    // from_chars reports the same error for values that are too large and too small; only the
    // small ones are turned into a signed zero, the large ones go on to BadNumber.
    if (error == std::errc::result_out_of_range && IsTinyNumber(digits, last)) {
      value = *first == '-' ? -0.0 : 0.0;  // underflow: as close to 0 as a double gets
      error = std::errc();
      end = last;
    }
    if (error == std::errc() && end == last) {
      FLoader.Double(container, value);
      return true;
    }
  } else {
    int64_t value = 0;
    if (TryParseDecimalInt64(first, last, value)) {
      FLoader.Integer(container, value);
      return true;
    }
  }
  // Reached for well-formed numbers that could not be converted. The loader is told first, then
  // the false result makes the enclosing arrays and objects abort.
  FLoader.BadNumber(container, std::string(first, last));
  return false;
}

bool TJSONParser::ReadString(std::string& out) {
  ++FPos;  // the opening quote
  for (;;) {
    // Copies the run up to the next quote or backslash in one piece; just the escapes are handled
    // character by character.
    int32_t from = FPos;
    while (FPos < FLength && FText[FPos] != '"' && FText[FPos] != '\\') ++FPos;
    out.append(FText + from, static_cast<size_t>(FPos - from));
    if (FPos >= FLength) return false;
    if (FText[FPos++] == '"') return true;
    if (!ReadEscape(out)) return false;
  }
}

bool TJSONParser::ReadHex4(uint32_t& value) {
  // FPos moves only after all four digits are valid. For example 00E9 accumulates 0, 0, 14 and
  // 233.
  if (FLength - FPos < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = HexDigitValue(static_cast<unsigned char>(FText[FPos + i]));
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  FPos += 4;
  return true;
}

bool TJSONParser::ReadEscape(std::string& out) {
  if (FPos >= FLength) return false;
  char c = FText[FPos++];
  switch (c) {
    case '"': case '/': case '\\': out += c; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return true;  // an unknown escape is dropped
  }
  uint32_t unit = 0;
  if (!ReadHex4(unit)) return false;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A high half joins a directly following low half into one character.
    int32_t save = FPos;
    uint32_t low = 0;
    if (FLength - FPos >= 2 && FText[FPos] == '\\' && FText[FPos + 1] == 'u') {
      FPos += 2;
      if (ReadHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
    }
    FPos = save;
    unit = 0xFFFD;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    unit = 0xFFFD;
  }
  AppendUtf8(out, unit);
  return true;
}

bool TJSONParser::ReadArray(TObject* container) {
  // Checked before the loader hears of the array, so each BeginArray is matched by exactly one
  // EndStruct or AbortStruct unless an exception intervenes. The limit also bounds the parser's
  // recursion.
  if (FDepth >= JSONMaxDepth) return false;
  ++FPos;
  TObject* array = FLoader.BeginArray(container);
  ++FDepth;
  // The comma is skipped if present but not demanded, so [1 2] and [1,] are read as well. In [,1]
  // no value can be read at the comma, and the array is aborted.
  while (ReadValue(array)) {
    SkipSpace();
    if (FPos < FLength && FText[FPos] == ',') ++FPos;
  }
  --FDepth;
  SkipSpace();
  if (FPos < FLength && FText[FPos] == ']') {
    ++FPos;
    FLoader.EndStruct(array, jskArray);
    return true;
  }
  FLoader.AbortStruct(array, jskArray);
  return false;
}

bool TJSONParser::ReadObject(TObject* container) {
  if (FDepth >= JSONMaxDepth) return false;
  // The position passed on is 1-based and points at the opening brace, hence FPos + 1 before the
  // brace is consumed.
  TObject* object = FLoader.BeginObject(container, FPos + 1);
  ++FPos;
  ++FDepth;
  while (ReadMember(object)) {
    SkipSpace();
    if (FPos < FLength && FText[FPos] == ',') ++FPos;
  }
  --FDepth;
  SkipSpace();
  if (FPos < FLength && FText[FPos] == '}') {
    ++FPos;
    FLoader.EndStruct(object, jskObject);
    return true;
  }
  FLoader.AbortStruct(object, jskObject);
  return false;
}

bool TJSONParser::ReadMember(TObject* object) {
  const int32_t start = FPos;
  SkipSpace();
  // The 1-based position of the opening quote: 2 for the first name in {"a":1}.
  const int32_t namePosition = FPos + 1;
  // A string of its own rather than FScratch, which a string value read for this member would
  // overwrite.
  std::string name;
  if (FPos >= FLength || FText[FPos] != '"' || !ReadString(name)) {
    FPos = start;
    return false;
  }
  SkipSpace();
  if (FPos >= FLength || FText[FPos] != ':') {
    FPos = start;
    return false;
  }
  ++FPos;
  // The member is announced before its value is parsed, because the value is delivered into it as
  // its container. A value that fails therefore has to be answered with AbortStruct.
  TObject* member = FLoader.BeginMember(object, name, namePosition);
  if (!ReadValue(member)) {
    FLoader.AbortStruct(member, jskMember);
    FPos = start;
    return false;
  }
  FLoader.EndStruct(member, jskMember);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- blocks

void* JSONAllocateBlock(size_t size) {
  // Falls through to the general memory manager when this thread owns no arena or the block is
  // larger than 4096 bytes.
  if (TJSONArena* arena = ArenaOfThisThread())
    if (void* block = arena->Allocate(size)) return block;
  // Without this check the added header could wrap the size round to a tiny allocation.
  if (size > SIZE_MAX - BlockHeader) throw std::bad_alloc();
  char* header = static_cast<char*>(::operator new(size + BlockHeader));
  *reinterpret_cast<TJSONChunk**>(header) = nullptr;
  return header + BlockHeader;
}

void JSONFreeBlock(void* block) noexcept {
  // The header in front of the block decides how it is freed, so the caller need not know where it
  // came from and may free it on another thread. During carving the bias keeps the count above 1,
  // so the branch that frees the chunk is taken only after Retire has settled it.
  if (!block) return;
  char* header = static_cast<char*>(block) - BlockHeader;
  TJSONChunk* chunk = *reinterpret_cast<TJSONChunk**>(header);
  if (!chunk)
    ::operator delete(header);
  else if (chunk->Live.fetch_sub(1, std::memory_order_acq_rel) == 1)
    FreeChunk(chunk);
}

// ---------------------------------------------------------------- values

std::wstring TJSONstring::AsString() const { return Utf8ToText(Value); }

void TJSONobjectMethod::Add(std::unique_ptr<TJSONbase> value) {
  // A member holds a single value; a second one is refused instead of silently replacing the
  // first.
  if (Value) throw Exception(L"TJSONobjectmethod.Add is called repeatedly");
  Value = std::move(value);
}

// Children are destroyed one at a time from the back, the elements before the members.
TJSONObject::~TJSONObject() {
  while (!FElements.empty()) FElements.pop_back();
  while (!FMembers.empty()) FMembers.pop_back();
}

void TJSONObject::Add(std::unique_ptr<TJSONbase> value) {
  if (!value) return;
  if (FElements.empty()) FElements.reserve(4);  // fewer regrowths of small lists
  FElements.push_back(std::move(value));
}

TJSONobjectMethod* TJSONObject::AddMember(std::unique_ptr<TJSONobjectMethod> member) {
  if (FMembers.empty()) FMembers.reserve(4);
  FMembers.push_back(std::move(member));
  // The pointer stays valid when the list grows, since the vector moves the unique_ptrs and not
  // the members they own.
  return FMembers.back().get();
}

TJSONbase* TJSONObject::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FElements[static_cast<size_t>(index)].get();
}

TJSONObject* TJSONObject::GetObject(int32_t index) const {
  // Null for an index out of range as well as for an element of another type.
  return dynamic_cast<TJSONObject*>(GetItem(index));
}

TJSONbase* TJSONObject::FindMember(const std::string& name) const {
  // A linear search in the order of insertion, so with duplicate names the first member wins. Null
  // can mean a missing name or a member that never received a value.
  for (const auto& member : FMembers)
    if (member->Name == name) return member->Value.get();
  return nullptr;
}

TJSONObject* TJSONObject::GetObjectByName(const std::string& name) const {
  return dynamic_cast<TJSONObject*>(FindMember(name));
}

int64_t TJSONObject::GetInt64(const std::string& name, int64_t defaultValue) const {
  auto* value = dynamic_cast<TJSONInteger*>(FindMember(name));
  return value ? value->Value : defaultValue;
}

int32_t TJSONObject::GetInteger(const std::string& name, int32_t defaultValue) const {
  auto* value = dynamic_cast<TJSONInteger*>(FindMember(name));
  // Keeps the low 32 bits of a larger number: 4294967301 (2^32 + 5) gives 5. A value that is no
  // integer, such as a string or a double, gives the default.
  return value ? static_cast<int32_t>(static_cast<uint32_t>(value->Value)) : defaultValue;
}

std::wstring TJSONObject::GetString(const std::string& name,
                                    const std::wstring& defaultValue) const {
  auto* value = dynamic_cast<TJSONstring*>(FindMember(name));
  return value ? value->AsString() : defaultValue;
}

TJSONbase* TJSONObject::MemberValue(int32_t index) const {
  if (index < 0 || index >= MemberCount())
    throw std::out_of_range("TJSONObject.MemberValue: index out of range");
  return FMembers[static_cast<size_t>(index)]->Value.get();
}

// ---------------------------------------------------------------- null-safe view

TJSONObject* TJSONRef::Object() const {
  // The cast answers null for a null reference and for a value of another type alike; the other
  // methods rely on that and test only this result.
  return const_cast<TJSONObject*>(dynamic_cast<const TJSONObject*>(FValue));
}

int32_t TJSONRef::Count() const {
  TJSONObject* object = Object();
  return object ? object->Count() : 0;
}

TJSONRef TJSONRef::GetItem(int32_t index) const {
  TJSONObject* object = Object();
  return TJSONRef(object ? object->GetItem(index) : nullptr);
}

TJSONRef TJSONRef::GetObject(int32_t index) const {
  TJSONObject* object = Object();
  return TJSONRef(object ? object->GetObject(index) : nullptr);
}

TJSONRef TJSONRef::FindMember(const std::string& name) const {
  TJSONObject* object = Object();
  return TJSONRef(object ? object->FindMember(name) : nullptr);
}

TJSONRef TJSONRef::GetObjectByName(const std::string& name) const {
  TJSONObject* object = Object();
  return TJSONRef(object ? object->GetObjectByName(name) : nullptr);
}

int64_t TJSONRef::GetInt64(const std::string& name, int64_t defaultValue) const {
  TJSONObject* object = Object();
  return object ? object->GetInt64(name, defaultValue) : defaultValue;
}

int32_t TJSONRef::GetInteger(const std::string& name, int32_t defaultValue) const {
  TJSONObject* object = Object();
  return object ? object->GetInteger(name, defaultValue) : defaultValue;
}

std::wstring TJSONRef::GetString(const std::string& name,
                                 const std::wstring& defaultValue) const {
  TJSONObject* object = Object();
  return object ? object->GetString(name, defaultValue) : defaultValue;
}

int32_t TJSONRef::MemberCount() const {
  TJSONObject* object = Object();
  return object ? object->MemberCount() : 0;
}

TJSONRef TJSONRef::MemberValue(int32_t index) const {
  TJSONObject* object = Object();
  // Checks the range itself so that the exception of TJSONObject::MemberValue is never reached
  // through the view.
  if (!object || index < 0 || index >= object->MemberCount()) return TJSONRef();
  return TJSONRef(object->MemberValue(index));
}

std::wstring TJSONRef::AsString() const {
  auto* text = dynamic_cast<const TJSONstring*>(FValue);
  return text ? text->AsString() : std::wstring();
}

int64_t TJSONRef::AsInt64(int64_t defaultValue) const {
  auto* number = dynamic_cast<const TJSONInteger*>(FValue);
  return number ? number->Value : defaultValue;
}

// ---------------------------------------------------------------- loaders

bool TJsonLoader::Done() { return true; }

// The root exists before anything is parsed, so a failed parse still leaves an empty object to
// return.
TSimpleJsonLoader::TSimpleJsonLoader() : Root(std::make_unique<TJSONObject>()) {}

namespace {

TObject* NewContainer(TJSONObject* root, TObject* parent) {
  // A top-level array or object does not get a node of its own but fills the root: [1,2] leaves
  // two elements in it, {"a":1} one member.
  if (!parent) return root;
  auto object = std::make_unique<TJSONObject>();
  TJSONObject* result = object.get();
  // The raw pointer is taken before ownership moves to the parent. The static_cast is valid
  // because the parser passes back only containers this loader returned itself.
  static_cast<TJSONStruct*>(parent)->Add(std::move(object));
  return result;
}

void AddValue(TObject* container, std::unique_ptr<TJSONbase> value) {
  // A simple value at top level has no container and is dropped, so parsing the text 5 leaves the
  // root empty.
  if (container) static_cast<TJSONStruct*>(container)->Add(std::move(value));
}

}  // namespace

TObject* TSimpleJsonLoader::BeginObject(TObject* parent, int32_t) {
  return NewContainer(Root.get(), parent);
}

TObject* TSimpleJsonLoader::BeginArray(TObject* parent) { return NewContainer(Root.get(), parent); }

TObject* TSimpleJsonLoader::BeginMember(TObject* object, const std::string& name, int32_t) {
  // Appends without looking for an equal name, so duplicates are all kept in text order.
  return static_cast<TJSONObject*>(object)->AddMember(std::make_unique<TJSONobjectMethod>(name));
}

void TSimpleJsonLoader::EndStruct(TObject*, TJSONStructKind) {}
// Does nothing, so whatever was added before an error stays in the tree: {"a":1,"b": leaves a with
// its value and b without one.
void TSimpleJsonLoader::AbortStruct(TObject*, TJSONStructKind) {}

void TSimpleJsonLoader::Integer(TObject* container, int64_t value) {
  AddValue(container, std::make_unique<TJSONInteger>(value));
}

void TSimpleJsonLoader::Double(TObject* container, double value) {
  AddValue(container, std::make_unique<TJSONDouble>(value));
}

void TSimpleJsonLoader::Boolean(TObject* container, bool value) {
  AddValue(container, std::make_unique<TJSONboolean>(value));
}

void TSimpleJsonLoader::String(TObject* container, const std::string& value) {
  AddValue(container, std::make_unique<TJSONstring>(value));
}

void TSimpleJsonLoader::Null(TObject* container) {
  AddValue(container, std::make_unique<TJSONnull>());
}

void TSimpleJsonLoader::BadNumber(TObject*, const std::string&) {}

// ---------------------------------------------------------------- entry points

bool ParseJSON(const std::string& text, TJsonLoader& loader, int32_t start) {
  // The parser keeps positions in 32-bit signed integers, so longer texts are refused before the
  // length is narrowed.
  if (text.empty() || text.size() >= 0x7FFFFFFF) return false;
  // Has to stay alive until Run returns, as the blocks allocated by the loader are carved from it.
  // Blocks still in use afterwards keep their chunk alive through its count.
  TArenaScope arena;
  return TJSONParser(text, loader).Run(start);
}

std::unique_ptr<TJSONObject> LoadJSON(const std::string& text) {
  TSimpleJsonLoader loader;
  // The result is not passed on: the caller gets an object in any case, empty or partly filled
  // when the text is malformed.
  ParseJSON(text, loader, 1);
  return std::move(loader.Root);
}

std::unique_ptr<TJSONObject> LoadJSONFromStream(TStream& stream) {
  int64_t left = stream.GetStreamSize() - stream.GetPosition();
  // Reads from the current position to the end of the stream. The upper bound keeps the count
  // within the 32-bit argument of Read.
  if (left <= 0 || left >= 0x80000000LL) return nullptr;
  std::string text(static_cast<size_t>(left), '\0');
  int32_t got = stream.Read(text.data(), static_cast<int32_t>(left));
  // Here null means that the text could not be obtained; malformed text still yields an object
  // from LoadJSON.
  if (got != left) return nullptr;
  return LoadJSON(text);
}
