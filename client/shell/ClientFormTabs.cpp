/*
 * Gives the form one interface, IClientFormTabs, with two implementations, so its commands need
 * not ask whether a page control exists. TNoTabs answers with empty values, while TTabListTabs
 * forwards to a TTabList that it owns. The forwarding methods check the active or main tab on each
 * call, because either may be absent while the list exists. The two factory functions are the only
 * way to reach these classes from outside.
 */
#include "client/shell/ClientFormTabs.h"

#include <string>
#include <utility>
#include <vector>

#include "common/DebugUtil.h"

namespace {

// The page control without the tab list's unit: no pages, nothing to do.
class TNoTabs : public IClientFormTabs {
 public:
  void OpenStartUrl(const std::wstring& url) override {
    GlobalDebug().Message(L"No tabs in this build: " + url, L"ClientForm");
  }
  void LoadInActive(const std::wstring&) override {}
  void LoadInMain(const std::wstring&) override {}
  void OpenInNewTab(const std::wstring&) override {}
  std::wstring ActiveDisplayUrl() override { return std::wstring(); }
  void GoBack() override {}
  void GoForward() override {}
  void Reload() override {}
  void ReloadMain() override {}
  // False tells the caller that the script was not handed to any page.
  bool ExecuteInMain(const std::wstring&) override { return false; }
  bool HasPages() override { return false; }
  void ActivateFirst() override {}
  void ClearTabs() override {}
  std::wstring Nick() override { return std::wstring(); }
  std::vector<TDownloadRow> Downloads() override { return {}; }
  bool TakeDownloadsChanged() override { return false; }
};

// The tab list on the form's page control.
class TTabListTabs : public IClientFormTabs {
 public:
  // The list is created here and never replaced, so the methods test only its tabs for null, not
  // FList itself.
  TTabListTabs(TClientPageControl* pages, TTabListFormEvents events)
      : FList(std::make_unique<TTabList>(pages, std::move(events))) {}
  void OpenStartUrl(const std::wstring& url) override {
    // When the list has no tab to give, the start URL is dropped without a message.
    if (TTab* tab = FList->GetFreeTab(false)) tab->LoadURL(url);
  }
  void LoadInActive(const std::wstring& url) override {
    if (!FList->ActiveTab) return;
    // Set before LoadURL so that the flag is already in place when the load begins.
    FList->ActiveTab->FocusOnLoad = true;
    FList->ActiveTab->LoadURL(url);
  }
  void LoadInMain(const std::wstring& url) override {
    if (FList->MainTab) FList->MainTab->LoadURL(url);
  }
  void OpenInNewTab(const std::wstring& url) override { FList->OpenUrl(url, true); }
  std::wstring ActiveDisplayUrl() override {
    return FList->ActiveTab ? FList->ActiveTab->GetDisplayUrl() : std::wstring();
  }
  void GoBack() override {
    if (FList->ActiveTab) FList->ActiveTab->GoBack();
  }
  void GoForward() override {
    if (FList->ActiveTab) FList->ActiveTab->GoForward();
  }
  void Reload() override {
    if (FList->ActiveTab) FList->ActiveTab->Reload();
  }
  void ReloadMain() override { FList->ReloadMainTab(); }
  bool ExecuteInMain(const std::wstring& script) override {
    if (!FList->MainTab) return false;
    FList->MainTab->ExecuteJavaScript(script, L"about:blank", 0);
    // True means only that a main tab received the script; its result is not reported.
    return true;
  }
  bool HasPages() override { return FList->TabCount() > 0; }
  void ActivateFirst() override { FList->ActivateFirstTab(); }
  void ClearTabs() override { FList->ClearTabs(); }
  std::wstring Nick() override { return FList->Nick; }
  std::vector<TDownloadRow> Downloads() override { return FList->Downloads; }
  // Reads and clears the flag in one step, so a change is reported once: after a true, the next
  // call gives false until the list sets the flag again.
  bool TakeDownloadsChanged() override { return std::exchange(FList->DownloadsChanged, false); }
  TTabList& List() { return *FList; }

 private:
  std::unique_ptr<TTabList> FList;
};

}  // namespace

std::unique_ptr<IClientFormTabs> NewNoTabs() { return std::make_unique<TNoTabs>(); }

std::unique_ptr<IClientFormTabs> NewTabListTabs(TClientPageControl* pages, TTabListFormEvents events) {
  return std::make_unique<TTabListTabs>(pages, std::move(events));
}
