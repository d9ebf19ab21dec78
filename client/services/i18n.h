// i18n: the client's table of translated texts and its lookup.
//
// The table holds 729 text ids in the 17 languages of si18n (Russian is
// complete; a missing entry falls back to English, then Russian). It is
// generated at build time from ClientTexts.txt beside this file. I18NText
// is SI18NText over this table; the table is installed on first use (or
// explicitly with InstallClientTexts, which also empties the cache).
//
// Threads: main thread only, as si18n.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/FormatUtil.h"
#include "common/si18n.h"

constexpr uint32_t ClientTextIdCount = 729;

// Row by row per language: the text of id i in language l is entry
// l * ClientTextIdCount + i; nullptr where the language has no text.
extern const wchar_t* const ClientTextTable[I18NLanguageCount * ClientTextIdCount];

// Makes the client's table the one si18n looks texts up in.
void InstallClientTexts();

// The text of the id in the current language.
std::wstring I18NText(TI18NTextId id);
// The text formatted with the arguments ("%s", "%d", "%%").
std::wstring I18NFormat(TI18NTextId id, std::initializer_list<TFormatArg> args);
