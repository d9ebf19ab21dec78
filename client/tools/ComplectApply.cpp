/*
 * Brings what the player wears, or carries in the pocket slots, to a stored set. A run reads the
 * item list once, sorts it into worn and backpack items, and strikes from the target what is
 * already in place. Worn items without a match are taken off first, then the rest of the target is
 * put on, one page request per item. TRun carries the counts through these steps to Finish, which
 * reports the outcome and refreshes the game page. All outside effects go through the
 * TComplectSite interface, and InProgress keeps a second run from starting inside the first.
 */
#include "client/tools/ComplectApply.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/shell/Common.h"
#include "client/shell/EngineRequests.h"
#include "client/shell/StatusFrm.h"
#include "client/shell/TabListUtil.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"

namespace {

const wchar_t LogTag[] = L"TComplectForm";

// The lengths are passed explicitly, and a failed comparison counts as unequal because only
// CSTR_EQUAL is accepted.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// The item lists run in parallel but may differ in length, so a missing line reads as empty. The
// returned reference is either into lines or to a static text, so it does not dangle while lines
// is unchanged.
const std::wstring& LineOr(const TItemLines& lines, size_t i) {
  static const std::wstring empty;
  return i < lines.size() ? lines[i] : empty;
}

// The first line equal to value without regard to case, or -1.
int32_t FindText(const TItemLines& lines, const std::wstring& value) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (SameText(lines[i], value)) return static_cast<int32_t>(i);
  return -1;
}

// A whole number: an optional sign and decimal digits within 32 bits.
bool TryWholeNumber(const std::wstring& text, int32_t& value) {
  size_t i = (!text.empty() && (text[0] == L'-' || text[0] == L'+')) ? 1 : 0;
  // A lone sign is refused here, and so is an empty text, which makes text[0] valid below. At most
  // ten digits keep the 64-bit sum from overflowing.
  if (i == text.size() || text.size() - i > 10) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    n = n * 10 + (text[i] - L'0');
  }
  if (text[0] == L'-') n = -n;
  // Ten digits can still exceed 32 bits: "2147483648" is refused, while "-2147483648" passes. On
  // false, value is left untouched.
  if (n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int32_t>(n);
  return true;
}

// For numbers a run cannot do without: the exception ends the whole run and is reported by
// Guarded.
int32_t WholeNumber(const std::wstring& text) {
  int32_t value = 0;
  if (!TryWholeNumber(text, value)) throw EConvertError(L"'" + text + L"' is not a valid integer value");
  return value;
}

bool IsPocketKind(const std::wstring& slot) { return slot == L"EFFECT" || slot == L"VARIANT_EFFECT"; }

// Works by exclusion: a slot name that is neither empty, a pocket kind nor listed here counts as
// clothing.
bool IsWornClothing(const std::wstring& slot) {
  if (slot.empty() || IsPocketKind(slot)) return false;
  for (const wchar_t* other : {L"TEMP_EFFECT", L"GOD_EFFECT", L"MOUNT", L"PR_BAG"})
    if (slot == other) return false;
  return true;
}

template <typename F>
void ForEachItem(const TNOMNode& root, F f) {
  for (int32_t i = 0; i < root.ChildCount(); ++i)
    if (const TNOMNode* item = root.Child(i)) f(*item);
}

}  // namespace

// Loads the update address in the hidden frame and reloads user_iframe, so that the page shows the
// items as they are after a run.
const wchar_t RefreshGamePageScript[] =
    L"{var mf = document.getElementById(\"main_frame\"); var hf = "
    L"mf.contentDocument.getElementsByName(\"main_hidden\")[0]; hf.contentDocument.location.href = "
    L"\"main_iframe.php?mode=update_swf&tar[]=lvl&tar[]=items&tar[]=inventory\";"
    L"top.frames[\"main_frame\"].frames[\"main\"].frames[\"user_iframe\"].location.reload()}";

// ---------------------------------------------------------------- the client's site

std::unique_ptr<TNOMNode> TEngineComplectSite::RequestItems(const std::wstring& urlOrKey, bool isKey) {
  return RequestItemsXml(urlOrKey, isKey);
}

// The answer's text is received into a local stream and dropped; callers judge the request by its
// status code alone.
int32_t TEngineComplectSite::Get(const std::wstring& url) {
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = url;
  params.AllowCredentials = true;
  TMemoryStream body;
  params.ResponseStream = &body;
  ExecuteWebUrlRequest(params);
  return params.StatusCode;
}

std::wstring TEngineComplectSite::Url(const std::wstring& key) {
  return AppSettings() ? AppSettings()->GetCurrentUrl(key) : std::wstring();
}

void TEngineComplectSite::Status(const std::wstring& text, uint32_t color, uint32_t timeoutMs) {
  ShowStatusText(text, static_cast<vcl::TColor>(color), timeoutMs);
}

void TEngineComplectSite::BackpackError() { ShowBackpackError(); }

void TEngineComplectSite::RunPageScript(const std::wstring& script) {
  if (TTabList* tabs = TabList(); tabs && tabs->MainTab) tabs->MainTab->ExecuteJavaScript(script, L"about:blank", 0);
}

// ---------------------------------------------------------------- the item list

std::wstring ItemAttr(const TNOMNode& item, const wchar_t* name) {
  // A missing attribute and an empty one look the same to callers. The readers below rely on this:
  // an item without slot_id counts as not worn.
  const TNOMAttr* attr = item.FindAttr(name);
  return attr ? attr->Value : std::wstring();
}

void ReadWornClothing(const TNOMNode& root, TDressItem& worn) {
  ForEachItem(root, [&](const TNOMNode& item) {
    if (!IsWornClothing(ItemAttr(item, L"slot_id"))) return;
    worn.Ids.push_back(ItemAttr(item, L"id"));
    worn.Artikuls.push_back(ItemAttr(item, L"artikul_id"));
    worn.Imgs.push_back(ItemAttr(item, L"picture"));
    worn.Key.push_back(ItemAttr(item, L"key"));
    // Clothing has no count, but the empty line keeps the lists the same length, so that one index
    // means the same item in each of them.
    worn.Cnts.emplace_back();
  });
}

void ReadPocketItems(const TNOMNode& root, TSlotItem& pockets) {
  ForEachItem(root, [&](const TNOMNode& item) {
    const std::wstring slot = ItemAttr(item, L"slot_id");
    if (!IsPocketKind(slot)) return;
    pockets.Ids.push_back(ItemAttr(item, L"id"));
    pockets.Cnts.push_back(ItemAttr(item, L"cnt"));
    pockets.Artikuls.push_back(ItemAttr(item, L"artikul_id"));
    pockets.Imgs.push_back(ItemAttr(item, L"picture"));
    pockets.Nums.push_back(ItemAttr(item, L"slot_num"));
    // The kind is kept because PutOn needs it to build the address and ApplyPockets compares it
    // when matching slots.
    pockets.Types.push_back(slot);
    pockets.Key.emplace_back();
  });
}

void ReadBackpackItems(const TNOMNode& root, TBaseItem& backpack) {
  ForEachItem(root, [&](const TNOMNode& item) {
    // boe must be exactly "0", so an item lacking that attribute is left out too.
    if (!ItemAttr(item, L"slot_id").empty() || ItemAttr(item, L"boe") != L"0" ||
        ItemAttr(item, L"dest_slot_id") == L"PR_BAG")
      return;
    backpack.Ids.push_back(ItemAttr(item, L"id"));
    backpack.Artikuls.push_back(ItemAttr(item, L"artikul_id"));
    backpack.Imgs.push_back(ItemAttr(item, L"picture"));
    backpack.Cnts.push_back(ItemAttr(item, L"cnt"));
    backpack.Key.push_back(ItemAttr(item, L"key"));
  });
}

// ---------------------------------------------------------------- TComplectApplier

struct TComplectApplier::TRun {
  // The larger of the worn and the target count, shown as the second number of the progress text.
  int32_t Total = 0;
  // Target items for which no id was found; no request is sent for them.
  int32_t Missing = 0;
  // Requests, for taking off as well as putting on, that were not answered with a 2xx status.
  int32_t Failed = 0;
  bool TargetEmpty = false;
};

// Fills in artikuls the target lacks by looking for the same picture, in the backpack first and
// then among the current items. Ids are built anew: clothing leaves here with "-" on every line
// and gets its ids in ApplyClothing by key, while pocket items get theirs here by artikul.
void TComplectApplier::ResolveArtikuls(TBaseItem& target, const TBaseItem& backpack, const TBaseItem& current,
                                       TBaseItem* stored, bool pockets) {
  target.Ids.assign(target.Artikuls.size(), std::wstring());
  for (size_t i = 0; i < target.Artikuls.size(); ++i) {
    if (target.Artikuls[i].empty()) {
      const std::wstring& picture = LineOr(target.Imgs, i);
      std::wstring found;
      if (int32_t b = FindText(backpack.Imgs, picture); b >= 0)
        found = LineOr(backpack.Artikuls, b);
      else if (int32_t c = FindText(current.Imgs, picture); c >= 0)
        found = LineOr(current.Artikuls, c);
      if (!found.empty()) {
        target.Artikuls[i] = found;
        // Also written into the caller's set, so the next run with that set need not search by
        // picture. This is why the set is passed as non-const.
        if (stored && i < stored->Artikuls.size()) stored->Artikuls[i] = found;
      }
    }
    // "-" stands for "no id found"; PutOn counts such a line as missing.
    target.Ids[i] = L"-";
    if (pockets)
      if (int32_t b = FindText(backpack.Artikuls, target.Artikuls[i]); b >= 0 && !target.Artikuls[i].empty())
        target.Ids[i] = LineOr(backpack.Ids, b);
  }
}

std::wstring ComplectPutOffUrl(TComplectSite& site, const std::wstring& id) {
  return site.Url(L"ComplectPutOffSlot") + id;
}

std::wstring ComplectPutOnUrl(TComplectSite& site, const std::wstring& id, const std::wstring& num,
                              const std::wstring& kind, bool pocket) {
  std::wstring url = site.Url(L"ComplectPutOnSlot") + id + site.Url(L"ComplectParamSlot");
  // Only pockets name a slot number, and a VARIANT_EFFECT adds one more parameter after it. For
  // clothing the slot parameter is left without a number.
  if (pocket) {
    url += num;
    if (kind == L"VARIANT_EFFECT") url += site.Url(L"ComplectParamVariantSlot");
  }
  return url;
}

bool TComplectApplier::Send(TRun& run, const std::wstring& url) {
  const int32_t status = FSite.Get(url);
  // Integer division accepts the whole 2xx range: 204 gives 2, 302 gives 3 and fails. A failure is
  // counted and logged here, so callers ignore the result and the run goes on with the next item.
  if (status / 100 == 2) return true;
  ++run.Failed;
  GlobalDebug().Error(L"Action not taken (" + std::to_wstring(status) + L"): " + url, LogTag);
  return false;
}

void TComplectApplier::TakeOff(TRun& run, const std::wstring& id, int32_t n) {
  FSite.Status(I18NText(ctUndressing) + L" ( " + std::to_wstring(n) + L" / " + std::to_wstring(run.Total) + L" )...",
               0xDDE6FF, 0);
  Send(run, ComplectPutOffUrl(FSite, id));
}

void TComplectApplier::PutOn(TRun& run, const std::wstring& id, const std::wstring& num, const std::wstring& kind,
                             bool pocket, int32_t n) {
  if (id == L"-" || id.empty()) {
    ++run.Missing;
    FSite.Status(I18NText(ctRequiredObjectNotFound), 0xA0B0FF, 0);
    return;
  }
  FSite.Status(I18NText(ctDressing) + L" ( " + std::to_wstring(n) + L" / " + std::to_wstring(run.Total) + L" )...",
               0xDDFFFE, 0);
  Send(run, ComplectPutOnUrl(FSite, id, num, kind, pocket));
}

// The page is refreshed even after failures, since other requests of the run may have changed the
// items.
void TComplectApplier::Finish(TRun& run) {
  const int32_t notInPlace = run.Missing + run.Failed;
  if (notInPlace > 0)
    FSite.Status(I18NText(ctErrorPrefix) + std::to_wstring(notInPlace) + I18NText(ctSlotsNotDressed), 0xA0B0FF,
                 2500);
  else if (run.TargetEmpty)
    FSite.Status(I18NText(ctUndressedBang), 0xDDFFF0, 1200);
  else
    FSite.Status(I18NText(ctDressedBang), 0xDDFFF0, 1200);
  FSite.RunPageScript(RefreshGamePageScript);
}

// A null or empty set takes all clothing off. Returns the number of missing items plus failed
// requests; 0 also when the item list could not be read, in which case Finish is not reached.
int32_t TComplectApplier::ApplyClothing(TDressItem* set, TRun& run) {
  FSite.Status(I18NText(ctReadingBackpack), 0xFFFFFF, 0);
  std::unique_ptr<TNOMNode> root = FSite.RequestItems(L"ComplectService", true);
  if (!root) {
    FSite.BackpackError();
    return 0;
  }
  TDressItem current, backpack, target;
  ReadWornClothing(*root, current);
  ReadBackpackItems(*root, backpack);
  if (set) {
    target.Artikuls = set->Artikuls;
    target.Imgs = set->Imgs;
    target.Key = set->Key;
    // Artikuls sets the length; the other lists are brought to it so that an index into one is
    // valid in all.
    target.Key.resize(target.Artikuls.size());
    target.Imgs.resize(target.Artikuls.size());
  }
  run.TargetEmpty = target.Artikuls.empty();
  if (!run.TargetEmpty) ResolveArtikuls(target, backpack, current, set, false);
  run.Total = static_cast<int32_t>(std::max(current.Ids.size(), target.Artikuls.size()));

  for (size_t w = 0; w < current.Ids.size(); ++w) {
    bool worn = false;
    for (size_t t = 0; !run.TargetEmpty && t < target.Artikuls.size(); ++t) {
      // Both artikul and key must agree. The matched target line is removed, so it can keep only
      // one worn item: with two equal items worn and one in the target, the first stays and the
      // second is taken off.
      if (target.Artikuls[t] == current.Artikuls[w] && LineOr(target.Key, t) == current.Key[w]) {
        target.RemoveAt(t);
        worn = true;
        break;
      }
    }
    if (!worn) TakeOff(run, current.Ids[w], static_cast<int32_t>(w + 1));
  }
  for (size_t t = 0; t < target.Artikuls.size(); ++t) {
    if (int32_t b = FindText(backpack.Key, LineOr(target.Key, t)); b >= 0) {
      target.Ids[t] = backpack.Ids[b];
      // An item without a count is a single piece and is used up, so a second target line with the
      // same key finds the next one. A line with a count stays available. The id is copied before,
      // because removal shifts the lines.
      if (backpack.Cnts[b].empty()) backpack.RemoveAt(static_cast<size_t>(b));
    }
    PutOn(run, target.Ids[t], L"", L"", false, static_cast<int32_t>(t + 1));
  }
  Finish(run);
  return run.Missing + run.Failed;
}

// Works like ApplyClothing, but a slot matches by artikul, kind and slot number, and the wanted
// count decides whether a matching slot is filled up.
int32_t TComplectApplier::ApplyPockets(TSlotItem* set, TRun& run) {
  FSite.Status(I18NText(ctReadingPotions), 0xFFFFFF, 0);
  std::unique_ptr<TNOMNode> root = FSite.RequestItems(L"ComplectService", true);
  if (!root) {
    FSite.BackpackError();
    return 0;
  }
  TSlotItem current, backpack, target;
  ReadPocketItems(*root, current);
  ReadBackpackItems(*root, backpack);
  if (set) {
    target.Artikuls = set->Artikuls;
    const size_t count = target.Artikuls.size();
    target.Cnts = set->Cnts;
    target.Nums = set->Nums;
    target.Types = set->Types;
    target.Imgs = set->Imgs;
    for (TItemLines* list : {&target.Cnts, &target.Nums, &target.Types, &target.Imgs, &target.Key})
      list->resize(count);
  }
  run.TargetEmpty = target.Artikuls.empty();
  if (!run.TargetEmpty) ResolveArtikuls(target, backpack, current, set, true);
  run.Total = static_cast<int32_t>(std::max(current.Ids.size(), target.Artikuls.size()));

  for (size_t p = 0; p < current.Ids.size(); ++p) {
    const int32_t n = static_cast<int32_t>(p + 1);
    // A count that is not a number throws and ends the run at this slot; requests already sent
    // stay in effect.
    const int32_t count = WholeNumber(current.Cnts[p]);
    bool kept = false;
    for (size_t t = 0; !run.TargetEmpty && t < target.Artikuls.size(); ++t) {
      int32_t wanted = 0;
      // A target line whose count is not a number never matches. It stays in the target and is put
      // on after the loop.
      if (!TryWholeNumber(target.Cnts[t], wanted) || target.Artikuls[t] != current.Artikuls[p] ||
          target.Types[t] != current.Types[p] || target.Nums[t] != current.Nums[p])
        continue;
      // A matching slot is never emptied first. With 3 in place and 5 wanted the item is put on
      // again over it; with 5 in place and 3 wanted nothing is sent. PutOn must come before
      // RemoveAt, which takes line t away.
      if (wanted > count) PutOn(run, target.Ids[t], target.Nums[t], target.Types[t], true, n);
      target.RemoveAt(t);
      kept = true;
      break;
    }
    if (!kept) TakeOff(run, current.Ids[p], n);
  }
  // Whatever is left in the target had no matching slot; it goes on only after the loop above has
  // asked for the unmatched slots to be emptied.
  for (size_t t = 0; t < target.Artikuls.size(); ++t)
    PutOn(run, target.Ids[t], target.Nums[t], target.Types[t], true, static_cast<int32_t>(t + 1));
  Finish(run);
  return run.Missing + run.Failed;
}

namespace {

// Runs one guarded procedure: InProgress set and cleared in every case, an
// exception shown and logged.
template <typename F>
int32_t Guarded(bool& inProgress, TComplectSite& site, F f) {
  // A call made while a run is under way does nothing and returns 0, the same value as a complete
  // success.
  if (inProgress) return 0;
  inProgress = true;
  int32_t reached = 0;
  try {
    reached = f();
  } catch (const Exception& e) {
    site.Status(I18NText(ctUnknownErrorPrefix) + e.Message(), 0x0000FF, 3000);
    GlobalDebug().Error(e.ClassName() + L" " + e.Message(), LogTag);
  } catch (const std::exception& e) {
    // Widens the message byte by byte, which is exact for ASCII text.
    const std::string what = e.what();
    site.Status(I18NText(ctUnknownErrorPrefix) + std::wstring(what.begin(), what.end()), 0x0000FF, 3000);
    GlobalDebug().Exception(&e, LogTag);
  }
  inProgress = false;
  return reached;
}

}  // namespace

int32_t TComplectApplier::ApplyClothingSet(TDressItem* set) {
  TRun run;
  const int32_t result = Guarded(InProgress, FSite, [&] { return ApplyClothing(set, run); });
  // run lives outside the guarded call, so its counts survive an exception. If two items were
  // missing before the throw, Guarded returns 0 and the result is still 2.
  return std::max(result, run.Missing + run.Failed);
}

int32_t TComplectApplier::ApplyPocketSet(TSlotItem* set) {
  TRun run;
  const int32_t result = Guarded(InProgress, FSite, [&] { return ApplyPockets(set, run); });
  return std::max(result, run.Missing + run.Failed);
}

int32_t TComplectApplier::PutOnPocketSet(TSlotItem* set) {
  if (InProgress) return 0;
  // Pocket ids come from the backpack as read before anything is taken off. An item that only has
  // to move from slot 1 to slot 2 is therefore missing in the first pass, which takes it off; the
  // second pass reads the list again and can find it. There is no third pass, and the second one's
  // result is returned.
  const int32_t first = ApplyPocketSet(set);
  return first > 0 ? ApplyPocketSet(set) : first;
}
