/*
 * Maps each cursor kind to its source and turns that table into handles. LoadCursors walks
 * CursorSources, asks Windows or the given module for each entry and stores the result at the same
 * index, so a kind leads straight to its handle.
 */
#include "setup/ui/scursors.h"

namespace {

constexpr TCursorSource None{TCursorSource::None, 0, nullptr};
constexpr TCursorSource Sys(uint16_t id) { return {TCursorSource::System, id, nullptr}; }
constexpr TCursorSource Own(uint16_t id) { return {TCursorSource::ModuleId, id, nullptr}; }
constexpr TCursorSource Named(const wchar_t* name) { return {TCursorSource::ModuleName, 0, name}; }

}  // namespace

// The position is the kind: inserting or moving a row changes the cursor of the kinds behind it.
// The last three rows are kinds 26 to 28.
const std::array<TCursorSource, CursorKindCount> CursorSources = {{
    None,                  // 0 the parent's
    Own(32760),            // 1 empty (invisible)
    None,                  // 2 hidden
    Sys(32512),            // 3 IDC_ARROW
    Sys(32515),            // 4 IDC_CROSS
    Sys(32513),            // 5 IDC_IBEAM
    Sys(32646),            // 6 IDC_SIZEALL
    Sys(32643),            // 7 IDC_SIZENESW
    Sys(32645),            // 8 IDC_SIZENS
    Sys(32642),            // 9 IDC_SIZENWSE
    Sys(32644),            // 10 IDC_SIZEWE
    Sys(32516),            // 11 IDC_UPARROW
    Sys(32514),            // 12 IDC_WAIT
    Own(32766),            // 13 drag
    Own(32767),            // 14 no drop
    Own(32765),            // 15 horizontal split
    Own(32764),            // 16 vertical split
    Own(32763),            // 17 multiple drag
    Own(32762),            // 18 SQL wait
    Sys(32648),            // 19 IDC_NO
    Sys(32650),            // 20 IDC_APPSTARTING
    Sys(32651),            // 21 IDC_HELP
    Sys(32649),            // 22 IDC_HAND
    Own(32759),            // 23 open hand
    Own(32758),            // 24 closed hand
    Named(L"PICKUP.CUR"),  // 25 pipette
    Named(L"ZOOM_IN.CUR"),
    Named(L"ZOOM_OUT.CUR"),
    Named(L"CROSS_IM.CUR"),
}};

void LoadCursors(TCursorTable& cursors, HINSTANCE module) {
  // This is the module of the running executable, also when the code sits in a DLL.
  if (!module) module = GetModuleHandleW(nullptr);
  for (int kind = 0; kind < CursorKindCount; ++kind) {
    const TCursorSource& source = CursorSources[kind];
    HCURSOR cursor = nullptr;
    switch (source.Kind) {
      case TCursorSource::None:
        cursors[kind] = nullptr;
        // Not break: the fallback below the switch would turn this null into the arrow.
        continue;
      case TCursorSource::System:
        // A null module selects the predefined system cursors, so these ids are not looked up in
        // the program's resources.
        cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(source.Id));
        break;
      case TCursorSource::ModuleId:
        cursor = LoadCursorW(module, MAKEINTRESOURCEW(source.Id));
        break;
      case TCursorSource::ModuleName:
        cursor = LoadCursorW(module, source.Name);
        break;
    }
    cursors[kind] = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
  }
}
