// The engine's generic value (cef_value_t) as the stand-in makes it: null,
// Boolean, integer, double and string values (binary, dictionary and list
// values are not supported: their setters answer false, their getters null).
// Exported creator: cef_value_create (a null value).
//
// Threads: any; each value guards its data with a lock of its own.
#pragma once

#include <string>

#include "client/browser/LibCefExports.h"

namespace standin {

struct TValueData {
  cef_value_type_t Type = VTYPE_NULL;
  bool Bool = false;
  int Int = 0;
  double Double = 0;
  std::wstring String;
  bool operator==(const TValueData& other) const;
};

// A new value (one reference) holding data.
cef_value_t* NewValue(const TValueData& data);
// What a value holds (also a value the program made); VTYPE_INVALID for null.
TValueData ReadValue(cef_value_t* value);

}  // namespace standin
