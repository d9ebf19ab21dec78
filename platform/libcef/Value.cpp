#include "platform/libcef/Value.h"

#include <atomic>
#include <mutex>

#include "platform/libcef/Counted.h"

namespace standin {
namespace {

struct TValue {
  cef_value_t S{};
  std::atomic<long> Refs{1};
  std::mutex Lock;
  TValueData Data;
};

TValue* Self(cef_value_t* s) { return CountedOf<TValue>(s); }

TValueData Get(cef_value_t* s) {
  std::lock_guard<std::mutex> guard(Self(s)->Lock);
  return Self(s)->Data;
}
int Put(cef_value_t* s, const TValueData& data) {
  std::lock_guard<std::mutex> guard(Self(s)->Lock);
  Self(s)->Data = data;
  return 1;
}
TValueData Of(cef_value_type_t type) {
  TValueData d;
  d.Type = type;
  return d;
}

int CEF_CALLBACK IsValid(cef_value_t*) { return 1; }
int CEF_CALLBACK IsOwned(cef_value_t*) { return 0; }
int CEF_CALLBACK IsReadOnly(cef_value_t*) { return 0; }
int CEF_CALLBACK IsSame(cef_value_t* self, cef_value_t* that) {
  const int same = self == that;
  ReleaseOf(that);
  return same;
}
int CEF_CALLBACK IsEqual(cef_value_t* self, cef_value_t* that) {
  const int equal = that && Get(self) == ReadValue(that);
  ReleaseOf(that);
  return equal;
}
cef_value_t* CEF_CALLBACK Copy(cef_value_t* self) { return NewValue(Get(self)); }
cef_value_type_t CEF_CALLBACK GetType(cef_value_t* self) { return Get(self).Type; }
int CEF_CALLBACK GetBool(cef_value_t* self) { return Get(self).Bool; }
int CEF_CALLBACK GetInt(cef_value_t* self) { return Get(self).Int; }
double CEF_CALLBACK GetDouble(cef_value_t* self) { return Get(self).Double; }
cef_string_userfree_t CEF_CALLBACK GetString(cef_value_t* self) {
  const TValueData d = Get(self);
  return d.Type == VTYPE_STRING ? UserFreeOf(d.String) : nullptr;
}
cef_binary_value_t* CEF_CALLBACK GetBinary(cef_value_t*) { return nullptr; }
cef_dictionary_value_t* CEF_CALLBACK GetDictionary(cef_value_t*) { return nullptr; }
cef_list_value_t* CEF_CALLBACK GetList(cef_value_t*) { return nullptr; }
int CEF_CALLBACK SetNull(cef_value_t* self) { return Put(self, Of(VTYPE_NULL)); }
int CEF_CALLBACK SetBool(cef_value_t* self, int value) {
  TValueData d = Of(VTYPE_BOOL);
  d.Bool = value != 0;
  return Put(self, d);
}
int CEF_CALLBACK SetInt(cef_value_t* self, int value) {
  TValueData d = Of(VTYPE_INT);
  d.Int = value;
  return Put(self, d);
}
int CEF_CALLBACK SetDouble(cef_value_t* self, double value) {
  TValueData d = Of(VTYPE_DOUBLE);
  d.Double = value;
  return Put(self, d);
}
int CEF_CALLBACK SetString(cef_value_t* self, const cef_string_t* value) {
  TValueData d = Of(VTYPE_STRING);
  d.String = TextOf(value);
  return Put(self, d);
}
int CEF_CALLBACK SetBinary(cef_value_t*, cef_binary_value_t* value) {
  ReleaseOf(value);
  return 0;
}
int CEF_CALLBACK SetDictionary(cef_value_t*, cef_dictionary_value_t* value) {
  ReleaseOf(value);
  return 0;
}
int CEF_CALLBACK SetList(cef_value_t*, cef_list_value_t* value) {
  ReleaseOf(value);
  return 0;
}

}  // namespace

bool TValueData::operator==(const TValueData& o) const {
  if (Type != o.Type) return false;
  switch (Type) {
    case VTYPE_BOOL: return Bool == o.Bool;
    case VTYPE_INT: return Int == o.Int;
    case VTYPE_DOUBLE: return Double == o.Double;
    case VTYPE_STRING: return String == o.String;
    default: return true;
  }
}

cef_value_t* NewValue(const TValueData& data) {
  auto* v = new TValue;
  InitCounted(v);
  v->Data = data;
  cef_value_t& s = v->S;
  s.is_valid = &IsValid;
  s.is_owned = &IsOwned;
  s.is_read_only = &IsReadOnly;
  s.is_same = &IsSame;
  s.is_equal = &IsEqual;
  s.copy = &Copy;
  s.get_type = &GetType;
  s.get_bool = &GetBool;
  s.get_int = &GetInt;
  s.get_double = &GetDouble;
  s.get_string = &GetString;
  s.get_binary = &GetBinary;
  s.get_dictionary = &GetDictionary;
  s.get_list = &GetList;
  s.set_null = &SetNull;
  s.set_bool = &SetBool;
  s.set_int = &SetInt;
  s.set_double = &SetDouble;
  s.set_string = &SetString;
  s.set_binary = &SetBinary;
  s.set_dictionary = &SetDictionary;
  s.set_list = &SetList;
  return &v->S;
}

TValueData ReadValue(cef_value_t* value) {
  TValueData d;
  if (!value || !value->get_type) {
    d.Type = VTYPE_INVALID;
    return d;
  }
  d.Type = value->get_type(value);
  if (d.Type == VTYPE_BOOL) d.Bool = value->get_bool(value) != 0;
  if (d.Type == VTYPE_INT) d.Int = value->get_int(value);
  if (d.Type == VTYPE_DOUBLE) d.Double = value->get_double(value);
  if (d.Type == VTYPE_STRING) {
    cef_string_userfree_t s = value->get_string(value);
    d.String = TextOf(s);
    if (s) cef_string_userfree_utf16_free(s);
  }
  return d;
}

}  // namespace standin

LIBCEF_EXPORT cef_value_t* cef_value_create() { return standin::NewValue({}); }
