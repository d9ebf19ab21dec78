// The engine's values as the stand-in makes them: the generic value
// (cef_value_t: null, Boolean, integer, double, string, or a binary,
// dictionary or list object) and the binary, dictionary and list containers
// (cef_binary_value_t, cef_dictionary_value_t, cef_list_value_t), real
// in-memory containers with the engine's ownership rules:
// - the creators make objects that own their data (is_owned false);
// - a container's getters of binary, dictionary and list entries answer
//   references to the entry (is_owned true): a change through one changes
//   the container. A reference stays valid while the container holds that
//   entry; once the entry is removed or replaced, or the object owning the
//   data goes, it is invalid (is_valid false, every other member answers
//   nothing);
// - a container's set_binary/set_dictionary/set_list take over the data of
//   an object that owns it (that object becomes invalid) and copy the data
//   of a reference (which stays as it was);
// - a generic value keeps a reference to the binary, dictionary or list
//   object set into it; a container's set_value takes its data over (or
//   copies it) as above, and the generic value then refers to the
//   container's entry. Simple data is always copied;
// - copies are deep and writable; is_equal compares deeply, is_same whether
//   two objects refer to the same data;
// - dictionary keys come in the engine's order (by their UTF-8 bytes);
//   setting a list entry past its end fills the gap with nulls; get_double
//   reads an integer too.
// Nothing the stand-in hands out is read-only yet; a read-only container
// refuses every change and hands out read-only references.
// Exported creators: cef_value_create (a null value),
// cef_binary_value_create (a copy of the bytes; null for none),
// cef_dictionary_value_create, cef_list_value_create.
//
// Threads: any; all values share one lock (their operations are short and
// never call out of the stand-in).
#pragma once

#include <string>

#include "platform/cefapi/LibCefExports.h"

namespace standin {

// The simple data of a value; Type also names binary, dictionary and list
// values, whose data lives elsewhere.
struct TValueData {
  cef_value_type_t Type = VTYPE_NULL;
  bool Bool = false;
  int Int = 0;
  double Double = 0;
  std::wstring String;
  bool operator==(const TValueData& other) const;
};

// A new value (one reference) holding simple data.
cef_value_t* NewValue(const TValueData& data);
// What a value holds (also a value the program made); VTYPE_INVALID for null.
TValueData ReadValue(cef_value_t* value);

}  // namespace standin
