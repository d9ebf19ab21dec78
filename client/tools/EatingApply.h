// EatingApply: using an eating set through the game site.
//   TEatingApplier  ApplyEatingSet empties the pockets and takes the
//                   clothing off first when the set's flags ask for it,
//                   (without the character's item list it ends there,
//                   with the backpack error text), then uses every entry
//                   of the set with the usable item
//                   found for it (matched by artikul, and by id for
//                   clothing; a stack serves any number of entries), and
//                   closes with the numbers of the entries that were not
//                   used (texts 627/628) or "Applied". A use counts as done
//                   only when the site answers an items root whose first
//                   attribute is "1": no answer, a status outside 2xx or
//                   an answer without attributes is a failure, never
//                   "Applied".
//   ReadUsableItems the usable-item list into TBaseCurrentSet records.
//
// Threads: user-interface thread; the site's requests are synchronous and
// InProgress guards against a second start while they wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/tools/ComplectApply.h"
#include "client/tools/EatingModel.h"

// Children of the root with a non-empty "id", in answer order.
std::vector<std::unique_ptr<TBaseCurrentSet>> ReadUsableItems(const TNOMNode& root);

// The item frames' refresh after eating (the user frame is not reloaded).
extern const wchar_t RefreshItemFramesScript[];

class TEatingApplier {
 public:
  explicit TEatingApplier(TComplectSite& site) : FSite(site) {}
  bool InProgress = false;

  // The lists of one set (parallel by entry) and its two flags ("1": on).
  // The 1-based numbers of the entries that were not used, in natural order
  // (empty also when the run did not start or ended early).
  std::vector<std::wstring> ApplyEatingSet(const TItemLines& ids, const TItemLines& artikuls,
                                           const TItemLines& actionCnts, const TItemLines& cnts,
                                           const std::wstring& removeItems, const std::wstring& removeDress);

 private:
  std::vector<std::wstring> Run(const TItemLines& ids, const TItemLines& artikuls, const TItemLines& actionCnts,
                                const TItemLines& cnts, bool removeItems, bool removeDress);
  TComplectSite& FSite;
};
