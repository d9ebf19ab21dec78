// JSON: JSON value classes and the parser of the JSON texts the programs
// read (chat messages, the game content list).
//
// ParseJSON works on the raw UTF-8 bytes and reports what it finds to a
// TJsonLoader; TSimpleJsonLoader builds a tree of TJSONbase values in which
// both JSON objects and arrays are TJSONObject (array values in the element
// list, object members in the member list, in document order, repeated names
// kept). Strings stay UTF-8 in the tree and are decoded to UTF-16 only by
// the accessors. There is no writer.
//
// The parser is lenient where the texts it meets are: commas between array
// values and members are optional, a comma before "]" or "}" is accepted,
// bytes after the first top-level value are not looked at, string bytes
// (control bytes, invalid UTF-8) are taken as they are and an unknown escape
// is dropped. It refuses the rest: a failure is only a false result, with
// everything read up to it already handed to the loader. Integers outside
// the signed 64-bit range and numbers too large for a double are bad numbers
// (numbers too small for one read as 0); containers nested deeper than
// JSONMaxDepth fail the parse. A \u escape pair of surrogates becomes one
// character; a lone surrogate becomes U+FFFD.
//
// Ownership: a TJSONObject owns its elements and members; the caller owns the
// root LoadJSON returns. Threads: none shared; a tree or loader belongs to
// one thread at a time.
#pragma once

// windows.h first: its GetObject macro renames TJSONObject::GetObject below
// the same way in every translation unit.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/Exceptions.h"

class TStream;

// Arrays and objects nested deeper than this fail the parse.
inline constexpr int32_t JSONMaxDepth = 512;

// The blocks of the tree's values and of their lists. While ParseJSON runs,
// blocks are carved from larger chunks that the parse takes in turn, so a
// document of many small values costs a few allocations instead of one per
// value; once all its blocks are freed (by any thread) a chunk is kept for
// the next parse (up to 32 MB of them are kept for the process) or goes
// back.
// Outside a parse a block comes from the general memory manager. Either
// way each block is freed through JSONFreeBlock; nothing else may free it.
void* JSONAllocateBlock(size_t size);
void JSONFreeBlock(void* block) noexcept;

// The allocator of the tree's lists (the same blocks).
template <class T>
struct TJSONAllocator {
  using value_type = T;
  TJSONAllocator() = default;
  template <class U>
  TJSONAllocator(const TJSONAllocator<U>&) {}
  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(JSONAllocateBlock(count * sizeof(T)));
  }
  void deallocate(T* block, size_t) noexcept { JSONFreeBlock(block); }
  template <class U>
  bool operator==(const TJSONAllocator<U>&) const { return true; }
};

class TJSONbase : public TObject {
 public:
  static void* operator new(size_t size) { return JSONAllocateBlock(size); }
  static void operator delete(void* block) noexcept { JSONFreeBlock(block); }
};

class TJSONInteger : public TJSONbase {
 public:
  explicit TJSONInteger(int64_t value) : Value(value) {}
  int64_t Value;
};

class TJSONDouble : public TJSONbase {
 public:
  explicit TJSONDouble(double value) : Value(value) {}
  double Value;
};

class TJSONstring : public TJSONbase {
 public:
  explicit TJSONstring(std::string value) : Value(std::move(value)) {}
  // Value decoded from UTF-8 (an invalid byte becomes U+FFFD).
  std::wstring AsString() const;
  std::string Value;  // UTF-8, escapes resolved
};

class TJSONboolean : public TJSONbase {
 public:
  explicit TJSONboolean(bool value) : Value(value) {}
  bool Value;
};

class TJSONnull : public TJSONbase {};

// A container of values.
class TJSONStruct : public TJSONbase {
 public:
  // Takes the value over.
  virtual void Add(std::unique_ptr<TJSONbase> value) = 0;
};

// One member of an object: its name and its value.
class TJSONobjectMethod : public TJSONStruct {
 public:
  explicit TJSONobjectMethod(std::string name) : Name(std::move(name)) {}
  // Stores the value; raises Exception "TJSONobjectmethod.Add is called
  // repeatedly" when the member already has one.
  void Add(std::unique_ptr<TJSONbase> value) override;

  std::unique_ptr<TJSONbase> Value;
  std::string Name;  // UTF-8
};

// A JSON object (members) or array (elements). Freed in reverse order of
// adding. Accessors that answer an object or value answer one owned by this
// object, or nullptr.
class TJSONObject : public TJSONStruct {
 public:
  TJSONObject() = default;
  ~TJSONObject() override;
  TJSONObject(const TJSONObject&) = delete;
  TJSONObject& operator=(const TJSONObject&) = delete;

  // Appends a value to the element list; nullptr is ignored.
  void Add(std::unique_ptr<TJSONbase> value) override;
  // Appends a member; answers it.
  TJSONobjectMethod* AddMember(std::unique_ptr<TJSONobjectMethod> member);

  // ---- elements
  int32_t Count() const { return static_cast<int32_t>(FElements.size()); }
  int32_t ElementCount() const { return Count(); }
  // The element at index; nullptr past the end.
  TJSONbase* GetItem(int32_t index) const;
  TJSONbase* GetElement(int32_t index) const { return GetItem(index); }
  // That element when it is a TJSONObject.
  TJSONObject* GetObject(int32_t index) const;

  // ---- members (names compared byte by byte; the first match wins)
  TJSONbase* FindMember(const std::string& name) const;
  TJSONObject* GetObjectByName(const std::string& name) const;
  // The member's value when it is a TJSONInteger, else the default.
  int64_t GetInt64(const std::string& name, int64_t defaultValue) const;
  // The low 32 bits of GetInt64.
  int32_t GetInteger(const std::string& name, int32_t defaultValue) const;
  // The member's value decoded from UTF-8 when it is a TJSONstring.
  std::wstring GetString(const std::string& name, const std::wstring& defaultValue) const;
  int32_t MemberCount() const { return static_cast<int32_t>(FMembers.size()); }
  // Raises std::out_of_range past the end.
  TJSONbase* MemberValue(int32_t index) const;

 private:
  std::vector<std::unique_ptr<TJSONbase>, TJSONAllocator<std::unique_ptr<TJSONbase>>> FElements;
  std::vector<std::unique_ptr<TJSONobjectMethod>,
              TJSONAllocator<std::unique_ptr<TJSONobjectMethod>>>
      FMembers;
};

// Null-safe view of a value of a tree, for chains of look-ups:
//   TJSONRef(root.get()).GetObjectByName("a").GetItem(0).GetString("b", L"-")
// Every accessor works on a view of nothing (a missing member, a value of
// another kind, a null tree) and answers the default, 0 or a view of
// nothing; none raises. Cheap to copy; does not own the value.
class TJSONRef {
 public:
  TJSONRef() = default;
  explicit TJSONRef(const TJSONbase* value) : FValue(value) {}
  const TJSONbase* Value() const { return FValue; }
  explicit operator bool() const { return FValue != nullptr; }
  // The value when it is an object or array, else nullptr.
  TJSONObject* Object() const;

  // ---- as an object or array (TJSONObject)
  int32_t Count() const;
  TJSONRef GetItem(int32_t index) const;
  TJSONRef GetObject(int32_t index) const;
  TJSONRef FindMember(const std::string& name) const;
  TJSONRef GetObjectByName(const std::string& name) const;
  int64_t GetInt64(const std::string& name, int64_t defaultValue) const;
  int32_t GetInteger(const std::string& name, int32_t defaultValue) const;
  std::wstring GetString(const std::string& name, const std::wstring& defaultValue) const;
  int32_t MemberCount() const;
  // Nothing past the end (the object's own MemberValue raises there).
  TJSONRef MemberValue(int32_t index) const;

  // ---- as a scalar
  // The decoded text of a TJSONstring, else empty.
  std::wstring AsString() const;
  // The value of a TJSONInteger, else the default.
  int64_t AsInt64(int64_t defaultValue) const;

 private:
  const TJSONbase* FValue = nullptr;
};

// Kinds of EndStruct / AbortStruct.
enum TJSONStructKind : uint8_t { jskMember = 1, jskObject = 2, jskArray = 3 };

// The parser's sink. Containers are whatever the loader answers from
// BeginObject, BeginArray and BeginMember (nullptr for the top level);
// positions are 1-based byte offsets.
class TJsonLoader : public TObject {
 public:
  TJsonLoader() = default;
  TJsonLoader(const TJsonLoader&) = delete;
  TJsonLoader& operator=(const TJsonLoader&) = delete;

  // Asked after each complete top-level value; true stops. The base answers
  // true (one value per text).
  virtual bool Done();
  virtual TObject* BeginObject(TObject* parent, int32_t position) = 0;
  virtual TObject* BeginArray(TObject* parent) = 0;
  virtual TObject* BeginMember(TObject* object, const std::string& name, int32_t position) = 0;
  virtual void EndStruct(TObject* container, TJSONStructKind kind) = 0;
  virtual void AbortStruct(TObject* container, TJSONStructKind kind) = 0;
  virtual void Integer(TObject* container, int64_t value) = 0;
  virtual void Double(TObject* container, double value) = 0;
  virtual void Boolean(TObject* container, bool value) = 0;
  virtual void String(TObject* container, const std::string& value) = 0;
  virtual void Null(TObject* container) = 0;
  // A number that has the number syntax but does not convert.
  virtual void BadNumber(TObject* container, const std::string& text) = 0;
};

// Builds a TJSONObject tree under Root. The top-level object or array is
// Root itself; a top-level scalar is dropped; nothing is taken back after an
// error.
class TSimpleJsonLoader : public TJsonLoader {
 public:
  TSimpleJsonLoader();

  TObject* BeginObject(TObject* parent, int32_t position) override;
  TObject* BeginArray(TObject* parent) override;
  TObject* BeginMember(TObject* object, const std::string& name, int32_t position) override;
  void EndStruct(TObject* container, TJSONStructKind kind) override;
  void AbortStruct(TObject* container, TJSONStructKind kind) override;
  void Integer(TObject* container, int64_t value) override;
  void Double(TObject* container, double value) override;
  void Boolean(TObject* container, bool value) override;
  void String(TObject* container, const std::string& value) override;
  void Null(TObject* container) override;
  void BadNumber(TObject* container, const std::string& text) override;

  std::unique_ptr<TJSONObject> Root;
};

// Parses text from the 1-based start position (a UTF-8 byte-order mark there
// is skipped). True when at least one top-level value was read; false for an
// empty text.
bool ParseJSON(const std::string& text, TJsonLoader& loader, int32_t start = 1);
// The tree of the text: always a root (empty or partly filled when the text
// is bad).
std::unique_ptr<TJSONObject> LoadJSON(const std::string& text);
// LoadJSON of the bytes from the stream's position to its end; nullptr when
// none are left, 2 GiB or more are left, or the stream reads short.
std::unique_ptr<TJSONObject> LoadJSONFromStream(TStream& stream);
