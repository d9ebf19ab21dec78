// SetupTexts: the setup's table of translated texts (17 languages x 120
// ids), generated at build time from SetupTexts.txt beside this file.
// Russian is complete and is the language the setup shows; English has
// every id but 3; the other rows are empty and fall back to English.
//
// Threads: main thread only (the lookup of common/si18n).
#pragma once

#include <cstdint>

#include "common/si18n.h"

constexpr uint32_t SetupTextIdCount = 120;

// The flat table, row by row in TI18NLanguage order; null where a language
// has no text.
extern const wchar_t* const SetupTextTable[I18NLanguageCount * SetupTextIdCount];

// Makes the setup's table the one SI18NText reads (and empties its cache).
void InstallSetupTexts();
