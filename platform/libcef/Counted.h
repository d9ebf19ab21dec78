// The stand-in's reference counting of the engine objects it hands out,
// written once: an object of type Self holds its engine structure T as its
// first member S and an atomic count Refs; it starts with one reference and
// is deleted when the last goes. Plus the borrowed/user-free string helpers
// the objects share.
//
// Every structure the stand-in hands out has all its function members set:
// the program may call any member the engine offers. Members the stand-in
// does not implement answer the engine's "nothing" (FillMissingMembers,
// generated from the member table).
//
// Threads: counting is atomic; what an object guards beyond that is its own
// concern.
#pragma once

#include <atomic>
#include <string>

#include "platform/cefapi/LibCefExports.h"
#include "platform/cefapi/LibCefFill.h"

namespace standin {

template <class Self>
void CEF_CALLBACK CountedAddRef(cef_base_ref_counted_t* self) {
  ++reinterpret_cast<Self*>(self)->Refs;
}
template <class Self>
int CEF_CALLBACK CountedRelease(cef_base_ref_counted_t* self) {
  Self* object = reinterpret_cast<Self*>(self);
  if (--object->Refs != 0) return 0;
  delete object;
  return 1;
}
template <class Self>
int CEF_CALLBACK CountedHasOneRef(cef_base_ref_counted_t* self) {
  return reinterpret_cast<Self*>(self)->Refs == 1;
}
template <class Self>
int CEF_CALLBACK CountedHasRefs(cef_base_ref_counted_t* self) {
  return reinterpret_cast<Self*>(self)->Refs >= 1;
}

// Fills the reference-counting header of self->S and gives every function
// member still null its "nothing" answer; the members the object sets
// afterwards replace those.
template <class Self>
void InitCounted(Self* self) {
  self->S.base.size = sizeof(self->S);
  self->S.base.add_ref = &CountedAddRef<Self>;
  self->S.base.release = &CountedRelease<Self>;
  self->S.base.has_one_ref = &CountedHasOneRef<Self>;
  self->S.base.has_at_least_one_ref = &CountedHasRefs<Self>;
  FillMissingMembers(self->S);
}

// The object behind an engine structure the stand-in made.
template <class Self, class T>
Self* CountedOf(T* s) {
  return reinterpret_cast<Self*>(s);
}

template <class T>
void AddRefOf(T* p) {
  if (p && p->base.add_ref) p->base.add_ref(&p->base);
}
template <class T>
void ReleaseOf(T* p) {
  if (p && p->base.release) p->base.release(&p->base);
}

// Engine strings.
inline std::wstring TextOf(const cef_string_t* s) {
  return s && s->str ? std::wstring(s->str, s->length) : std::wstring();
}
inline cef_string_userfree_t UserFreeOf(const std::wstring& text) {
  cef_string_userfree_t s = cef_string_userfree_utf16_alloc();
  cef_string_utf16_set(text.c_str(), text.size(), s, 1);
  return s;
}
// A borrowed engine string over text (valid while text lives).
inline cef_string_t ViewOf(const std::wstring& text) {
  cef_string_t s = {};
  s.str = const_cast<char16*>(text.c_str());
  s.length = text.size();
  return s;
}
std::wstring WideOf(const std::string& utf8);
std::string Utf8Of(const std::wstring& text);

}  // namespace standin
