// The shell's process-wide objects put back in one call, for the shell's
// test fixtures (test thread only). A fixture calls ResetShellGlobals at
// the start of SetUp and again in TearDown once its own forms are freed;
// the product settings object a test owns is freed after that call.
#pragma once

namespace shelltest {

// Puts every process-wide object of the shell back as a program starts:
// no product settings, options object or language options; no settings
// file loaded, and none of the test paths (settings file, client
// configuration file, command line, data folder, plug-in data folder,
// pipe security text); the domains cache empty; every program seam, hook
// and factory unset and the page bridge's queue empty; the texts in
// Russian; the application not terminating.
void ResetShellGlobals();

// The shell's texts through the program's seam from the text table, in
// English (ResetShellGlobals undoes it).
void UseEnglishTexts();

}  // namespace shelltest
