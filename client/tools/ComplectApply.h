// ComplectApply: making the character match a saved equipment set, and the
// character's item list these passes read from the game site.
//   TComplectSite      what the passes need of the game site and the
//                      client: the item list (the POST <ItemsRequest/>),
//                      one GET per action with its HTTP status, the URL
//                      templates of the current domain, the status window
//                      and the game page's refresh script. The engine's
//                      own (TEngineComplectSite) is the client's; tests put
//                      a plain loopback client in its place.
//   ReadWornClothing / ReadPocketItems / ReadBackpackItems
//                      the three item categories of an item list, in
//                      answer order, into working sets;
//   ComplectPutOffUrl / ComplectPutOnUrl
//                      the URLs of the take-off and put-on actions;
//   TComplectApplier   the take-off and put-on passes of clothing and
//                      pocket sets (ApplyClothingSet, ApplyPocketSet,
//                      PutOnPocketSet with its second run), guarded by
//                      InProgress. An action request that fails (no
//                      answer, or a status outside 2xx) counts like a
//                      missing item: the closing text never says "Dressed!"
//                      or "Undressed!" for a run the site did not take.
//
// Threads: user-interface thread. Every site call is synchronous; the
// engine's wait handles pending messages, so a second click can arrive
// while a run waits: InProgress turns it away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/tools/ComplectModel.h"
#include "common/NOM.h"

class TComplectSite {
 public:
  virtual ~TComplectSite() = default;
  // The root "items" of a 2xx answer to the items POST sent to the URL
  // (isKey: the current domain's template of that key), else null.
  virtual std::unique_ptr<TNOMNode> RequestItems(const std::wstring& urlOrKey, bool isKey) = 0;
  // A GET with stored credentials; the HTTP status, -1 without an answer.
  virtual int32_t Get(const std::wstring& url) = 0;
  // The current domain's URL template of the key.
  virtual std::wstring Url(const std::wstring& key) = 0;
  // The status window (text, colour 0xBBGGRR, time-out ms, 0: until
  // replaced) and its backpack error.
  virtual void Status(const std::wstring& text, uint32_t color, uint32_t timeoutMs) = 0;
  virtual void BackpackError() = 0;
  // Runs the script in the main tab's main frame when there is one.
  virtual void RunPageScript(const std::wstring& script) = 0;
};

// The client's site: the engine's synchronous requests, the settings' URL
// templates, the status window and the tab list's main tab.
class TEngineComplectSite : public TComplectSite {
 public:
  std::unique_ptr<TNOMNode> RequestItems(const std::wstring& urlOrKey, bool isKey) override;
  int32_t Get(const std::wstring& url) override;
  std::wstring Url(const std::wstring& key) override;
  void Status(const std::wstring& text, uint32_t color, uint32_t timeoutMs) override;
  void BackpackError() override;
  void RunPageScript(const std::wstring& script) override;
};

// An attribute's value, "" when missing.
std::wstring ItemAttr(const TNOMNode& item, const wchar_t* name);
// Worn clothing: Ids, Artikuls, Imgs, Key.
void ReadWornClothing(const TNOMNode& root, TDressItem& worn);
// Pocket items: Ids, Cnts, Artikuls, Imgs, Nums, Types.
void ReadPocketItems(const TNOMNode& root, TSlotItem& pockets);
// Backpack items ("boe" exactly "0", not bound for "PR_BAG"): Ids,
// Artikuls, Imgs, Cnts, Key.
void ReadBackpackItems(const TNOMNode& root, TBaseItem& backpack);

// The action URLs of the passes, from the site's templates: taking the
// item off; putting a clothing item on (pocket false: num and kind unused)
// or a potion into pocket num, whose kind "VARIANT_EFFECT" adds the variant
// parameter.
std::wstring ComplectPutOffUrl(TComplectSite& site, const std::wstring& id);
std::wstring ComplectPutOnUrl(TComplectSite& site, const std::wstring& id, const std::wstring& num,
                              const std::wstring& kind, bool pocket);

// The game page's refresh after a set was applied.
extern const wchar_t RefreshGamePageScript[];

class TComplectApplier {
 public:
  explicit TComplectApplier(TComplectSite& site) : FSite(site) {}

  // A run is under way (also while it waits for the site).
  bool InProgress = false;

  // Puts the clothing set on (null or empty: takes all clothing off). An
  // empty artikul of the set is filled in from the item list. The number
  // of items not in place: missing ones plus failed requests (0 when the
  // run did not start).
  int32_t ApplyClothingSet(TDressItem* set);
  // The same for a pocket set.
  int32_t ApplyPocketSet(TSlotItem* set);
  // The put-on button of the pockets: a second run when the first one
  // left items out, no more.
  int32_t PutOnPocketSet(TSlotItem* set);

  // Fills empty artikuls of target from the backpack, else the current
  // items, by picture (also into the stored set); gives every item its id
  // ("-" for clothing; the first backpack item of the artikul for pockets).
  static void ResolveArtikuls(TBaseItem& target, const TBaseItem& backpack, const TBaseItem& current,
                              TBaseItem* stored, bool pockets);

 private:
  struct TRun;
  void TakeOff(TRun& run, const std::wstring& id, int32_t n);
  void PutOn(TRun& run, const std::wstring& id, const std::wstring& num, const std::wstring& kind,
             bool pocket, int32_t n);
  bool Send(TRun& run, const std::wstring& url);
  void Finish(TRun& run);
  int32_t ApplyClothing(TDressItem* set, TRun& run);
  int32_t ApplyPockets(TSlotItem* set, TRun& run);
  TComplectSite& FSite;
};
