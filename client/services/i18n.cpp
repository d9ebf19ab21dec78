/*
 * Ties the generated table of translated texts to the common lookup: each lookup here first makes
 * sure the table is installed, then passes the request on.
 */
#include "client/services/i18n.h"

#include "client/services/ClientTexts.inc"

namespace {

bool Installed = false;

void EnsureInstalled() {
  if (!Installed) InstallClientTexts();
}

}  // namespace

void InstallClientTexts() {
  SetI18NTextTable(ClientTextTable, ClientTextIdCount);
  Installed = true;
}

std::wstring I18NText(TI18NTextId id) {
  EnsureInstalled();
  return SI18NText(id);
}

std::wstring I18NFormat(TI18NTextId id, std::initializer_list<TFormatArg> args) {
  EnsureInstalled();
  return SI18NFormat(id, args);
}
