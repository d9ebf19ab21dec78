// scursors: the table of the framework's 29 mouse cursors. Elements, skins
// and hit codes choose a cursor by its kind (TCursorKind, 0..28), never by
// handle; the application loads the handles once (LoadCursors) and applies
// them by kind.
//
// Each kind is a system cursor, a cursor resource of the program's own
// module (by id or by name; drawn at build time by
// setup/ui/artwork/make_cursors.py and linked from SetupCursors.rc), or
// nothing (kinds 0 and 2). A cursor that cannot be loaded becomes the
// arrow; handles are never destroyed (shared system cursors and module
// resources).
//
// Threads: LoadCursors on the main thread (the application's constructor);
// the table itself is constant.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

// 0: the parent's cursor (elements and skins); the application shows the
// arrow for it. 2: the hidden cursor, left alone by the application.
using TCursorKind = uint8_t;

constexpr int CursorKindCount = 29;

constexpr TCursorKind ckDefault = 0;
constexpr TCursorKind ckEmpty = 1;
constexpr TCursorKind ckHidden = 2;
constexpr TCursorKind ckArrow = 3;
constexpr TCursorKind ckCross = 4;
constexpr TCursorKind ckIBeam = 5;
constexpr TCursorKind ckSizeAll = 6;
constexpr TCursorKind ckSizeNESW = 7;
constexpr TCursorKind ckSizeNS = 8;
constexpr TCursorKind ckSizeNWSE = 9;
constexpr TCursorKind ckSizeWE = 10;
constexpr TCursorKind ckUpArrow = 11;
constexpr TCursorKind ckWait = 12;
constexpr TCursorKind ckDrag = 13;
constexpr TCursorKind ckNoDrop = 14;
constexpr TCursorKind ckHSplit = 15;
constexpr TCursorKind ckVSplit = 16;
constexpr TCursorKind ckMultiDrag = 17;
constexpr TCursorKind ckSqlWait = 18;
constexpr TCursorKind ckNo = 19;
constexpr TCursorKind ckAppStart = 20;
constexpr TCursorKind ckHelp = 21;
constexpr TCursorKind ckHandPoint = 22;
constexpr TCursorKind ckHandOpen = 23;
constexpr TCursorKind ckHandClosed = 24;
constexpr TCursorKind ckPickup = 25;
constexpr TCursorKind ckZoomIn = 26;
constexpr TCursorKind ckZoomOut = 27;
constexpr TCursorKind ckCrossImage = 28;

// Where a kind's cursor comes from.
struct TCursorSource {
  enum TKind : uint8_t { None, System, ModuleId, ModuleName };
  TKind Kind;
  uint16_t Id;         // System and ModuleId
  const wchar_t* Name;  // ModuleName
};

// The source of each kind, indexed by kind.
extern const std::array<TCursorSource, CursorKindCount> CursorSources;

using TCursorTable = std::array<HCURSOR, CursorKindCount>;

// Fills the table from the module (the program's own when null): 0 for
// kinds 0 and 2, the loaded cursor otherwise, the arrow when that load
// fails. Never fails as a whole.
void LoadCursors(TCursorTable& cursors, HINSTANCE module = nullptr);
