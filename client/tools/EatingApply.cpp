/*
 * Applies one eating set in up to two rounds of requests to the site. The first takes off what the
 * flags name. The second fetches the usable items, pairs each entry with one of them and then
 * sends one use request per pair. Entry numbers that found no item or whose use was not confirmed
 * are gathered in one list, which decides the closing status text and is returned. ApplyEatingSet
 * wraps the run with the InProgress guard and turns exceptions into a status text and a log entry.
 */
#include "client/tools/EatingApply.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"

namespace {

const wchar_t LogTag[] = L"TAutoComplectForm";

// Returns a reference, so the fallback has to be a static string that outlives the call. It lets
// the entry lists be shorter than artikuls.
const std::wstring& LineOr(const TItemLines& lines, size_t i) {
  static const std::wstring empty;
  return i < lines.size() ? lines[i] : empty;
}

// The id read as a whole number (0 when it is none), as decimal text.
std::wstring IdAsNumber(const std::wstring& text) {
  int64_t n = 0;
  size_t i = (!text.empty() && (text[0] == L'-' || text[0] == L'+')) ? 1 : 0;
  // Covers the empty text and a lone sign, so text[0] below exists. At most ten digits keep n
  // within 64 bits. "+12" gives "12", "007" gives "7", and "2147483648" passes here but becomes
  // "0" at the range check.
  if (i == text.size() || text.size() - i > 10) return L"0";
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return L"0";
    n = n * 10 + (text[i] - L'0');
  }
  if (text[0] == L'-') n = -n;
  return (n < INT32_MIN || n > INT32_MAX) ? L"0" : std::to_wstring(n);
}

bool IsPocket(const std::wstring& slot) { return slot == L"EFFECT" || slot == L"VARIANT_EFFECT"; }

bool IsWornForEating(const std::wstring& slot) {
  // An item with no slot is not worn and must not be taken off.
  return !slot.empty() && !IsPocket(slot) && slot != L"TEMP_EFFECT" && slot != L"GOD_EFFECT";
}

// The use was taken: an items root whose first attribute is "1".
bool UseTaken(const TNOMNode* answer) {
  // The order of the tests matters: no answer and an answer without attributes both end before
  // Attr(0) is read.
  return answer && answer->AttrCount() > 0 && answer->Attr(0)->Value == L"1";
}

}  // namespace

const wchar_t RefreshItemFramesScript[] =
    L"{var mf = document.getElementById(\"main_frame\"); var hf = "
    L"mf.contentDocument.getElementsByName(\"main_hidden\")[0]; hf.contentDocument.location.href = "
    L"\"main_iframe.php?mode=update_swf&tar[]=lvl&tar[]=items&tar[]=inventory\";}";

std::vector<std::unique_ptr<TBaseCurrentSet>> ReadUsableItems(const TNOMNode& root) {
  std::vector<std::unique_ptr<TBaseCurrentSet>> items;
  for (int32_t i = 0; i < root.ChildCount(); ++i) {
    const TNOMNode* child = root.Child(i);
    if (!child || ItemAttr(*child, L"id").empty()) continue;
    auto item = std::make_unique<TBaseCurrentSet>();
    item->Id = ItemAttr(*child, L"id");
    item->Artikul_id = ItemAttr(*child, L"artikul_id");
    // Only the presence of a "cnt" text counts, not its value; it marks a stack that may serve
    // several entries.
    item->Staticid = !ItemAttr(*child, L"cnt").empty();
    item->Filter = ItemAttr(*child, L"filter");
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::wstring> TEatingApplier::Run(const TItemLines& ids, const TItemLines& artikuls,
                                              const TItemLines& actionCnts, const TItemLines& cnts,
                                              bool removeItems, bool removeDress) {
  // Counts the take-off requests sent. It is used only to tell whether a set without entries
  // changed anything worth a message and a refresh.
  int32_t takenOff = 0;
  if (removeItems || removeDress) {
    std::unique_ptr<TNOMNode> root = FSite.RequestItems(L"ComplectService", true);
    if (!root) {
      // Nothing can be taken off: said, as for the usable items below.
      FSite.Status(I18NText(ctBackpackUnavailable), 0xA0B0FF, 3000);
      return {};
    }
    std::vector<std::wstring> pockets, worn;
    for (int32_t i = 0; i < root->ChildCount(); ++i) {
      const TNOMNode* item = root->Child(i);
      if (!item) continue;
      const std::wstring slot = ItemAttr(*item, L"slot_id");
      if (IsPocket(slot)) pockets.push_back(IdAsNumber(ItemAttr(*item, L"id")));
      else if (IsWornForEating(slot)) worn.push_back(IdAsNumber(ItemAttr(*item, L"id")));
    }
    const std::wstring putOff = FSite.Url(L"ComplectPutOffSlot");
    // The ids are collected before the first take-off request, pockets ahead of clothing when both
    // flags are on.
    std::vector<std::wstring> off;
    if (removeItems) off.insert(off.end(), pockets.begin(), pockets.end());
    if (removeDress) off.insert(off.end(), worn.begin(), worn.end());
    for (const std::wstring& id : off) {
      FSite.Get(putOff + id);
      ++takenOff;
    }
  }
  // A placeholder set ends here, as it has nothing to use. With no take-off request sent either,
  // it ends without a message.
  if (artikuls.empty() || artikuls[0].empty()) {
    if (takenOff > 0) {
      FSite.Status(I18NText(ctUndressedBang), 0xDDFFF0, 1200);
      FSite.RunPageScript(RefreshItemFramesScript);
    }
    return {};
  }
  FSite.Status(I18NText(ctReadingPotions), 0xFFFFFF, 0);
  // Requested after the take-offs, so the pairing works from an answer given after them and not
  // from the earlier list.
  std::unique_ptr<TNOMNode> list = FSite.RequestItems(L"FoodService", true);
  if (!list) {
    FSite.Status(I18NText(ctBackpackUnavailable), 0xA0B0FF, 3000);
    return {};
  }
  std::vector<std::unique_ptr<TBaseCurrentSet>> usable = ReadUsableItems(*list);
  struct TFound {
    // Entries without an item leave no record in found, so position j and entry number drift
    // apart; Entry keeps the link to actionCnts, cnts and the reported number.
    size_t Entry;
    std::wstring Id;
  };
  std::vector<TFound> found;
  std::vector<std::wstring> failures;
  for (size_t e = 0; e < artikuls.size(); ++e) {
    auto it = std::find_if(usable.begin(), usable.end(), [&](const auto& item) {
      // Clothing must also match by id, since pieces with the same artikul are told apart; for
      // other items any one with the artikul will do.
      return item->Artikul_id == artikuls[e] && (item->Filter != L"DRESS" || item->Id == LineOr(ids, e));
    });
    if (it == usable.end()) {
      failures.push_back(std::to_wstring(e + 1));
      continue;
    }
    found.push_back({e, (*it)->Id});
    // A single item is used up by its entry. Two entries for the same artikul with one such item
    // leave the second as a failure. The id is copied above first, because erase invalidates the
    // iterator.
    if (!(*it)->Staticid) usable.erase(it);
  }
  for (size_t j = 0; j < found.size(); ++j) {
    FSite.Status(I18NText(ctApplyItem) + L" ( " + std::to_wstring(j + 1) + L" / " + std::to_wstring(found.size()) +
                     L" )...",
                 0xDDFFFE, 0);
    const size_t e = found[j].Entry;
    std::wstring url = FSite.Url(L"SActionEating") + found[j].Id;
    // The number of uses is added only for entries whose action count is "1".
    if (LineOr(actionCnts, e) == L"1") url += FSite.Url(L"OnEating") + LineOr(cnts, e);
    if (!UseTaken(FSite.RequestItems(url, false).get())) {
      failures.push_back(std::to_wstring(e + 1));
      GlobalDebug().Error(L"Use not taken: " + url, LogTag);
    }
  }
  // Unmatched entries were added before refused ones, so 3, 12 and then 2 may stand here. Natural
  // order gives 2, 3, 12, where a plain text comparison would put 12 first.
  std::sort(failures.begin(), failures.end(),
            [](const std::wstring& a, const std::wstring& b) { return CompareLogical(a, b) < 0; });
  if (!failures.empty()) {
    std::wstring joined;
    for (const std::wstring& number : failures) joined += (joined.empty() ? L"" : L", ") + number;
    FSite.Status(I18NFormat(failures.size() == 1 ? ctSlotNotUsed : ctSlotsNotUsed, {joined}), 0xA0B0FF, 2500);
  } else {
    FSite.Status(I18NText(ctAppliedText), 0xDDFFF0, 1200);
  }
  // Runs after failures too, as other entries may have been used or items taken off.
  FSite.RunPageScript(RefreshItemFramesScript);
  return failures;
}

std::vector<std::wstring> TEatingApplier::ApplyEatingSet(const TItemLines& ids, const TItemLines& artikuls,
                                                         const TItemLines& actionCnts, const TItemLines& cnts,
                                                         const std::wstring& removeItems,
                                                         const std::wstring& removeDress) {
  // A second call while a run is waiting for the site returns at once and leaves the flag to the
  // first.
  if (InProgress) return {};
  InProgress = true;
  std::vector<std::wstring> failures;
  try {
    failures = Run(ids, artikuls, actionCnts, cnts, removeItems == L"1", removeDress == L"1");
  } catch (const Exception& e) {
    FSite.Status(I18NText(ctUnknownErrorPrefix) + e.Message(), 0x0000FF, 3000);
    GlobalDebug().Error(e.ClassName() + L" " + e.Message(), LogTag);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    FSite.Status(I18NText(ctUnknownErrorPrefix) + std::wstring(what.begin(), what.end()), 0x0000FF, 3000);
    GlobalDebug().Exception(&e, LogTag);
  }
  // Reached after both handlers as well; if the flag stayed set, every later call would return at
  // the guard.
  InProgress = false;
  return failures;
}
