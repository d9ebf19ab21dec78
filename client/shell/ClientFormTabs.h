// ClientFormTabs: what the main window's tabs are made of: the tab list on
// the form's page control (TabListUtil), or nothing at all when the form
// has no page control (no pages, every command does nothing).
//
// Threads: user-interface thread only.
#pragma once

#include <memory>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/TabListUtil.h"

// The tabs of a form without a page control: logs the start URL, does
// nothing else.
std::unique_ptr<IClientFormTabs> NewNoTabs();
// The tab list on the page control, with the form's callbacks.
std::unique_ptr<IClientFormTabs> NewTabListTabs(TClientPageControl* pages, TTabListFormEvents events);
