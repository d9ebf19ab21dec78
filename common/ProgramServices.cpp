#include "common/ProgramServices.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct TServiceEntry {
  std::wstring Name;
  std::function<void()> Teardown;
};

// The list lives on the heap and is never freed: teardowns that run during
// static destruction may still register or look it up.
struct TServiceList {
  std::recursive_mutex Lock;
  std::vector<TServiceEntry> Entries;
};

TServiceList& Services() {
  static TServiceList* list = new TServiceList;
  return *list;
}

// Made before any other static object of the program (lowest priority
// number), so its destructor runs after all of theirs: the last chance for
// services that the program did not tear down itself.
struct TLastTeardown {
  TLastTeardown() { Services(); }
  ~TLastTeardown() { TearDownProgramServices(); }
};
TLastTeardown LastTeardown __attribute__((init_priority(101)));

}  // namespace

void RegisterProgramService(const std::wstring& name, std::function<void()> teardown) {
  TServiceList& list = Services();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  list.Entries.push_back({name, std::move(teardown)});
}

void TearDownProgramServices() {
  TServiceList& list = Services();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  while (!list.Entries.empty()) {
    TServiceEntry entry = std::move(list.Entries.back());
    list.Entries.pop_back();
    try {
      if (entry.Teardown) entry.Teardown();
    } catch (...) {
      // A failing teardown must not keep the older services alive.
    }
  }
}

std::wstring ProgramServiceNames() {
  TServiceList& list = Services();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  std::wstring names;
  for (const TServiceEntry& entry : list.Entries) {
    if (!names.empty()) names += L",";
    names += entry.Name;
  }
  return names;
}
