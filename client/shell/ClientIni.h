// ClientIni: the client's settings file, the process-wide TUnicodeIniFile
// beside the program. The settings object, the language options, the
// stored credentials and the dialogs read and write it.
//
// Threads: main thread.
#pragma once

#include <string>

#include "common/IniUtil.h"

// The ini beside the program (GetIniFileName), opened on first use with
// auto-save off; FreeClientIni saves it when modified and frees it.
TUnicodeIniFile& ClientIni();
void FreeClientIni();
// Frees it without saving (the program folder was removed).
void DiscardClientIni();
// Tests: use this file instead (empty: the program's own).
void SetClientIniFileForTests(const std::wstring& path);
