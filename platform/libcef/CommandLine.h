// The stand-in's command-line object (cef_command_line_t): a program, its
// switches in order ("--name" or "--name=value"; names kept in lower case)
// and its arguments. Reference counted; every object is in the ledger from
// its creation to its last release.
//
// Threads: the count is atomic; one object is used by one thread at a time.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/cefapi/LibCefExports.h"

namespace standin {

class TCommandLine {
 public:
  // A new object with one reference for the receiver (a creator's result or
  // a callback argument).
  static cef_command_line_t* Create();
  // The object behind a structure the stand-in made (null otherwise).
  static TCommandLine* Of(cef_command_line_t* s);

  // Parses a Windows command line (the first token is the program).
  void InitFromString(const std::wstring& text);
  // Program, switches, then arguments; quoted where a part has blanks.
  std::wstring ToString() const;
  bool HasSwitch(const std::wstring& name) const;
  std::wstring SwitchValue(const std::wstring& name) const;
  void AppendSwitch(const std::wstring& name, const std::wstring& value);

  cef_command_line_t Struct{};
  std::wstring Program;
  std::vector<std::pair<std::wstring, std::wstring>> Switches;
  std::vector<std::wstring> Arguments;
  std::atomic<long> Refs{1};
};

// A text as a user-free engine string.
cef_string_userfree_t UserFree(const std::wstring& text);
// The text of an engine string (empty for null).
std::wstring Text(const cef_string_t* s);

}  // namespace standin
