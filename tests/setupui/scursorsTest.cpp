// The cursor table: every kind but 0 and 2 gets a handle (the module's own
// cursors from the resources drawn at build time, at worst the arrow), and
// a module without the cursor resources gets arrows for its own kinds.
#include "setup/ui/scursors.h"

#include <gtest/gtest.h>

namespace {

// Checks the table that LoadCursors fills by comparing its handles with ones loaded directly
// through LoadCursorW. This works because LoadCursorW returns the same shared handle each time for
// one module and resource. CursorSources tells which kinds come from a module, and both the tests
// on the program's own cursors and those on a module lacking them pick their kinds by it.
HCURSOR Arrow() { return LoadCursorW(nullptr, IDC_ARROW); }

TEST(SCursors, EveryKindButTheEmptyOnesHasAHandle) {
  TCursorTable cursors;
  // A non-null filler shows that LoadCursors itself writes the nulls of the two empty kinds.
  cursors.fill(reinterpret_cast<HCURSOR>(1));
  LoadCursors(cursors);
  for (int kind = 0; kind < CursorKindCount; ++kind) {
    if (kind == ckDefault || kind == ckHidden)
      EXPECT_EQ(cursors[kind], nullptr) << "kind " << kind;
    else
      EXPECT_NE(cursors[kind], nullptr) << "kind " << kind;
  }
  EXPECT_EQ(cursors[ckArrow], Arrow());
  EXPECT_EQ(cursors[ckIBeam], LoadCursorW(nullptr, IDC_IBEAM));
  EXPECT_EQ(cursors[ckHandPoint], LoadCursorW(nullptr, IDC_HAND));
}

TEST(SCursors, TheModuleCursorsComeFromThisProgram) {
  TCursorTable cursors;
  LoadCursors(cursors);
  HINSTANCE self = GetModuleHandleW(nullptr);
  for (int kind = 0; kind < CursorKindCount; ++kind) {
    const TCursorSource& source = CursorSources[kind];
    if (source.Kind != TCursorSource::ModuleId && source.Kind != TCursorSource::ModuleName) continue;
    const wchar_t* name = source.Kind == TCursorSource::ModuleId ? MAKEINTRESOURCEW(source.Id) : source.Name;
    HCURSOR own = LoadCursorW(self, name);
    // Stops here on a missing resource, since the table would then hold the fallback arrow.
    ASSERT_NE(own, nullptr) << "kind " << kind << " is not linked into the program";
    EXPECT_EQ(cursors[kind], own) << "kind " << kind;
    EXPECT_NE(cursors[kind], Arrow()) << "kind " << kind;
  }
}

TEST(SCursors, HotSpotsOfTheDrawnCursors) {
  struct {
    TCursorKind Kind;
    DWORD X, Y;
  } const cases[] = {{ckDrag, 0, 0},     {ckNoDrop, 2, 2},   {ckHSplit, 16, 14}, {ckVSplit, 14, 12},
                     {ckHandOpen, 8, 1}, {ckHandClosed, 8, 6}, {ckPickup, 8, 23}, {ckZoomIn, 6, 6}};
  TCursorTable cursors;
  LoadCursors(cursors);
  for (const auto& c : cases) {
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursors[c.Kind], &info)) << "kind " << int(c.Kind);
    EXPECT_EQ(info.xHotspot, c.X) << "kind " << int(c.Kind);
    EXPECT_EQ(info.yHotspot, c.Y) << "kind " << int(c.Kind);
    // GetIconInfo creates both bitmaps for the caller, who must delete them; a monochrome cursor
    // has no colour bitmap.
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
  }
}

TEST(SCursors, AModuleWithoutTheCursorsGetsArrows) {
  TCursorTable cursors;
  // kernel32 is loaded in every Win32 process, so this handle is not null and needs no release.
  LoadCursors(cursors, GetModuleHandleW(L"kernel32.dll"));
  for (int kind = 0; kind < CursorKindCount; ++kind) {
    const TCursorSource::TKind source = CursorSources[kind].Kind;
    if (source == TCursorSource::ModuleId || source == TCursorSource::ModuleName) {
      EXPECT_EQ(cursors[kind], Arrow()) << "kind " << kind;
    }
  }
  // System cursors load from the null module, so the module passed in does not affect them.
  EXPECT_EQ(cursors[ckWait], LoadCursorW(nullptr, IDC_WAIT));
}

}  // namespace
