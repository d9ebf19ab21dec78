/*
 * Registers the generated text table with the shared text lookup.
 */
#include "setup/ui/SetupTexts.h"

#include "setup/ui/SetupTexts.inc"

void InstallSetupTexts() { SetI18NTextTable(SetupTextTable, SetupTextIdCount); }
