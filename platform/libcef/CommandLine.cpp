/*
 * Keeps a command line as three parts, a program, a list of switches and a list of arguments,
 * behind the engine's C structure. Create fills the function table and enters the object in the
 * ledger; table functions that need the object get from the structure to it through Of and then
 * work on its parts. InitFromString splits one string into the parts and ToString joins them
 * again. Strings are converted on the way in and copied on the way out, so a returned string may
 * outlive the object.
 */
#include "platform/libcef/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwctype>

#include "platform/cefapi/LibCefFill.h"
#include "platform/libcef/Ledger.h"

namespace standin {
namespace {

// Takes its own copy, so the caller's text keeps its case.
std::wstring Lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

// C:\My App\a.exe comes back in double quotes, a.exe as it is. Without the quotes a later parse
// would split the part at the blank.
std::wstring Quoted(const std::wstring& s) {
  return s.find_first_of(L" \t") == std::wstring::npos ? s : L"\"" + s + L"\"";
}

TCommandLine* Self(cef_command_line_t* s) { return TCommandLine::Of(s); }

// The last argument 1 asks for a copy: out then owns its buffer, and text may be a temporary.
void Put(const std::wstring& text, cef_string_t* out) {
  cef_string_utf16_set(reinterpret_cast<const char16*>(text.data()), text.size(), out, 1);
}

void CEF_CALLBACK AddRef(cef_base_ref_counted_t* b) {
  ++Self(reinterpret_cast<cef_command_line_t*>(b))->Refs;
}
// Returns 1 only for the release that frees the object. The result of the atomic decrement itself
// is tested, so of two threads releasing together just one sees 0 and deletes.
int CEF_CALLBACK Release(cef_base_ref_counted_t* b) {
  TCommandLine* const c = Self(reinterpret_cast<cef_command_line_t*>(b));
  if (--c->Refs != 0) return 0;
  // The ledger entry goes first, while the pointer still names a live object.
  ledger::TakeBack(ledger::lkCommandLine, c);
  delete c;
  return 1;
}
int CEF_CALLBACK HasOneRef(cef_base_ref_counted_t* b) {
  return Self(reinterpret_cast<cef_command_line_t*>(b))->Refs == 1;
}
int CEF_CALLBACK HasAtLeastOneRef(cef_base_ref_counted_t* b) {
  return Self(reinterpret_cast<cef_command_line_t*>(b))->Refs >= 1;
}

int CEF_CALLBACK IsValid(cef_command_line_t*) { return 1; }
int CEF_CALLBACK IsReadOnly(cef_command_line_t*) { return 0; }
// The copy starts with a count of its own, one reference for the caller, and shares nothing with
// the source: later changes to one do not show in the other.
cef_command_line_t* CEF_CALLBACK Copy(cef_command_line_t* self) {
  cef_command_line_t* const copy = TCommandLine::Create();
  TCommandLine* const c = Self(copy);
  c->Program = Self(self)->Program;
  c->Switches = Self(self)->Switches;
  c->Arguments = Self(self)->Arguments;
  return copy;
}
void CEF_CALLBACK InitFromArgv(cef_command_line_t*, int, const char* const*) {}
void CEF_CALLBACK InitFromString(cef_command_line_t* self, const cef_string_t* text) {
  Self(self)->InitFromString(Text(text));
}
// The program stays; InitFromString, in contrast, clears it too.
void CEF_CALLBACK Reset(cef_command_line_t* self) {
  Self(self)->Switches.clear();
  Self(self)->Arguments.clear();
}
// Each part becomes one list entry, so nothing is quoted here, unlike in ToString. A switch
// without a value is written as --name with no equals sign.
void CEF_CALLBACK GetArgv(cef_command_line_t* self, cef_string_list_t argv) {
  cef_string_t s = {};
  const TCommandLine* c = Self(self);
  std::vector<std::wstring> parts{c->Program};
  for (const auto& [name, value] : c->Switches)
    parts.push_back(L"--" + name + (value.empty() ? L"" : L"=" + value));
  parts.insert(parts.end(), c->Arguments.begin(), c->Arguments.end());
  for (const std::wstring& p : parts) {
    Put(p, &s);
    cef_string_list_append(argv, &s);
  }
  // One string serves all rounds of the loop; its last buffer is freed here.
  cef_string_utf16_clear(&s);
}
cef_string_userfree_t CEF_CALLBACK GetString(cef_command_line_t* self) {
  return UserFree(Self(self)->ToString());
}
cef_string_userfree_t CEF_CALLBACK GetProgram(cef_command_line_t* self) {
  return UserFree(Self(self)->Program);
}
void CEF_CALLBACK SetProgram(cef_command_line_t* self, const cef_string_t* program) {
  Self(self)->Program = Text(program);
}
int CEF_CALLBACK HasSwitches(cef_command_line_t* self) { return !Self(self)->Switches.empty(); }
int CEF_CALLBACK HasSwitch(cef_command_line_t* self, const cef_string_t* name) {
  return Self(self)->HasSwitch(Text(name));
}
// An absent switch and one without a value both give an empty string; HasSwitch tells them apart.
cef_string_userfree_t CEF_CALLBACK GetSwitchValue(cef_command_line_t* self,
                                                  const cef_string_t* name) {
  return UserFree(Self(self)->SwitchValue(Text(name)));
}
// Goes through the list in the order of appending, so a name appended twice is passed to the map
// twice.
void CEF_CALLBACK GetSwitches(cef_command_line_t* self, cef_string_map_t map) {
  cef_string_t k = {}, v = {};
  for (const auto& [name, value] : Self(self)->Switches) {
    Put(name, &k);
    Put(value, &v);
    cef_string_map_append(map, &k, &v);
  }
  cef_string_utf16_clear(&k);
  cef_string_utf16_clear(&v);
}
void CEF_CALLBACK AppendSwitch(cef_command_line_t* self, const cef_string_t* name) {
  Self(self)->AppendSwitch(Text(name), std::wstring());
}
void CEF_CALLBACK AppendSwitchWithValue(cef_command_line_t* self, const cef_string_t* name,
                                        const cef_string_t* value) {
  Self(self)->AppendSwitch(Text(name), Text(value));
}
int CEF_CALLBACK HasArguments(cef_command_line_t* self) { return !Self(self)->Arguments.empty(); }
void CEF_CALLBACK GetArguments(cef_command_line_t* self, cef_string_list_t list) {
  cef_string_t s = {};
  for (const std::wstring& a : Self(self)->Arguments) {
    Put(a, &s);
    cef_string_list_append(list, &s);
  }
  cef_string_utf16_clear(&s);
}
void CEF_CALLBACK AppendArgument(cef_command_line_t* self, const cef_string_t* argument) {
  Self(self)->Arguments.push_back(Text(argument));
}
void CEF_CALLBACK PrependWrapper(cef_command_line_t* self, const cef_string_t* wrapper) {
  TCommandLine* const c = Self(self);
  c->Arguments.insert(c->Arguments.begin(), c->Program);
  c->Program = Text(wrapper);
}

}  // namespace

// Goes by the length, not by a terminator. The cast relies on wchar_t being 16 bits wide, as it is
// on Windows.
std::wstring Text(const cef_string_t* s) {
  if (!s || !s->str || s->length == 0) return std::wstring();
  return std::wstring(reinterpret_cast<const wchar_t*>(s->str), s->length);
}

// An empty text still gives an allocated, empty string; null comes back only when the allocation
// fails. The receiver frees the result.
cef_string_userfree_t UserFree(const std::wstring& text) {
  cef_string_userfree_t out = cef_string_userfree_utf16_alloc();
  if (out && !text.empty()) Put(text, out);
  return out;
}

cef_command_line_t* TCommandLine::Create() {
  auto* c = new TCommandLine;
  cef_command_line_t& s = c->Struct;
  s.base.size = sizeof(cef_command_line_t);
  s.base.add_ref = &AddRef;
  s.base.release = &Release;
  s.base.has_one_ref = &HasOneRef;
  s.base.has_at_least_one_ref = &HasAtLeastOneRef;
  s.is_valid = &IsValid;
  s.is_read_only = &IsReadOnly;
  s.copy = &Copy;
  s.init_from_argv = &InitFromArgv;
  // The namespace is spelled out because inside this class the plain name would find the member
  // function, which does not fit the table. The same holds for HasSwitch and AppendSwitch below.
  s.init_from_string = &standin::InitFromString;
  s.reset = &Reset;
  s.get_argv = &GetArgv;
  s.get_command_line_string = &GetString;
  s.get_program = &GetProgram;
  s.set_program = &SetProgram;
  s.has_switches = &HasSwitches;
  s.has_switch = &standin::HasSwitch;
  s.get_switch_value = &GetSwitchValue;
  s.get_switches = &GetSwitches;
  s.append_switch = &standin::AppendSwitch;
  s.append_switch_with_value = &AppendSwitchWithValue;
  s.has_arguments = &HasArguments;
  s.get_arguments = &GetArguments;
  s.append_argument = &AppendArgument;
  s.prepend_wrapper = &PrependWrapper;
  FillMissingMembers(s);
  // Entered once the table is complete; the matching TakeBack is in Release.
  ledger::HandOut(ledger::lkCommandLine, c);
  return &s;
}

// The address of Release serves as the mark of our own structures, since it is private to this
// file. The cast is valid because Struct is the first member and the class has no virtual
// functions; keep both so.
TCommandLine* TCommandLine::Of(cef_command_line_t* s) {
  return s && s->base.release == &Release ? reinterpret_cast<TCommandLine*>(s) : nullptr;
}

void TCommandLine::InitFromString(const std::wstring& text) {
  Program.clear();
  Switches.clear();
  Arguments.clear();
  int count = 0;
  // CommandLineToArgvW answers an empty string with the path of the running executable, so an
  // empty text is kept from it and leaves all three parts empty.
  LPWSTR* argv = text.empty() ? nullptr : CommandLineToArgvW(text.c_str(), &count);
  if (!argv) return;
  Program = count > 0 ? argv[0] : L"";
  bool switchesDone = false;
  for (int i = 1; i < count; ++i) {
    const std::wstring a = argv[i];
    // A lone -- is not stored; it makes everything after it an argument, even a token that starts
    // with dashes.
    if (a == L"--") {
      switchesDone = true;
    } else if (!switchesDone && a.size() > 2 && a.compare(0, 2, L"--") == 0) {
      // For --lang=de the equals sign is at 6: the name is the 4 characters from 2, lang, and the
      // value is de. Only the first equals sign splits, so a value may hold more of them.
      const size_t eq = a.find(L'=');
      AppendSwitch(a.substr(2, eq == std::wstring::npos ? std::wstring::npos : eq - 2),
                   eq == std::wstring::npos ? L"" : a.substr(eq + 1));
    } else {
      Arguments.push_back(a);
    }
  }
  // The pointers and their texts are one block, so one call frees both. It must come after the
  // loop, which reads from it.
  LocalFree(argv);
}

// Only the value of a switch is quoted, as in --user-agent="a b", which a parse reads back as one
// token.
std::wstring TCommandLine::ToString() const {
  std::wstring text = Quoted(Program);
  for (const auto& [name, value] : Switches)
    text += L" --" + name + (value.empty() ? L"" : L"=" + Quoted(value));
  for (const std::wstring& a : Arguments) text += L" " + Quoted(a);
  return text;
}

bool TCommandLine::HasSwitch(const std::wstring& name) const {
  const std::wstring key = Lower(name);
  return std::any_of(Switches.begin(), Switches.end(),
                     [&](const auto& s) { return s.first == key; });
}

// Where a name was appended more than once, the first value wins.
std::wstring TCommandLine::SwitchValue(const std::wstring& name) const {
  const std::wstring key = Lower(name);
  for (const auto& [n, v] : Switches)
    if (n == key) return v;
  return std::wstring();
}

// Lowers the name, which HasSwitch and SwitchValue count on when they compare; the value keeps its
// case. An empty name, as from --=x, is dropped, and an existing switch of that name is not
// replaced.
void TCommandLine::AppendSwitch(const std::wstring& name, const std::wstring& value) {
  if (!name.empty()) Switches.emplace_back(Lower(name), value);
}

}  // namespace standin

// The caller owns the single reference and gives it back through the structure's release.
LIBCEF_EXPORT cef_command_line_t* cef_command_line_create() {
  return standin::TCommandLine::Create();
}
