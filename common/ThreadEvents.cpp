#include "common/ThreadEvents.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "common/DebugUtil.h"

namespace {

// The unqualified name of a C++ type ("TMyEvent").
std::wstring UnqualifiedTypeName(const std::type_info& type) {
  const char* mangled = type.name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const char* name = status == 0 && demangled ? demangled : mangled;
  std::wstring result;
  for (const char* p = name; *p; ++p)
    result += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  std::free(demangled);
  size_t colon = result.rfind(L"::");
  if (colon != std::wstring::npos) result.erase(0, colon + 2);
  return result;
}

}  // namespace

// ---------------------------------------------------------------- TThreadEvent

bool TThreadEvent::CanFire() { return true; }

void TThreadEvent::Posted() {}

std::wstring TThreadEvent::ClassName() const { return UnqualifiedTypeName(typeid(*this)); }

// ---------------------------------------------------------------- TThreadEventManager

TThreadEventManager::TThreadEventManager()
    : FQueue(std::make_unique<TFIFOContainer>(CreateFIFOItem<TFIFOItem>, SpareLimit)) {}

TThreadEventManager::~TThreadEventManager() { Clear(); }

void TThreadEventManager::Post(std::unique_ptr<TThreadEvent> event) {
  if (!event) return;
  event->Posted();
  std::lock_guard<TCriticalSection> lock(FLock);
  FQueue->Push(event.get());
  event.release();  // the queue owns it now
}

void TThreadEventManager::Clear() {
  std::lock_guard<TCriticalSection> lock(FLock);
  FQueue->FreeQueuedObjects();
}

int32_t TThreadEventManager::Count() {
  std::lock_guard<TCriticalSection> lock(FLock);
  return FQueue->Count();
}

TThreadEvent* TThreadEventManager::TakeNext() {
  std::lock_guard<TCriticalSection> lock(FLock);
  while (FQueue->Count() > 0) {
    // Entries emptied by FilterEvents carry no event: skip (and recycle) them.
    if (void* data = FQueue->TakeItem()) return static_cast<TThreadEvent*>(data);
  }
  return nullptr;
}

void TThreadEventManager::ProcessAll() {
  int32_t pending = Count();
  for (int32_t i = 0; i < pending; ++i) {
    TThreadEvent* event = TakeNext();
    if (!event) break;
    FireEvent(event);
  }
}

void TThreadEventManager::FireEvent(TThreadEvent* event) {
  std::unique_ptr<TThreadEvent> owned(event);
  uint8_t disposition = edFreeEvent;
  try {
    try {
      if (!owned->CanFire())
        disposition = edPostAgain;
      else
        owned->Fire(disposition);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, owned->ClassName() + L":Fire Event");
    }
    if (disposition == edPostAgain)
      Post(std::move(owned));
    else if (disposition != edFreeEvent)
      owned.release();  // handed over elsewhere
    // edFreeEvent: owned frees it here (destructors do not raise).
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"Fire Event");
  } catch (...) {
    // Not of the standard family: it goes to the caller; the event is
    // freed unless it had handed itself over.
    if (disposition != edFreeEvent && disposition != edPostAgain) owned.release();
    throw;
  }
}

void TThreadEventManager::FilterEvents(const TEventFilter& filter) {
  std::lock_guard<TCriticalSection> lock(FLock);
  FQueue->ForEach(
      [&](TFIFOItem* node, bool& continueWalk, void*) {
        if (!node->Data) return;
        bool remove = false;
        filter(static_cast<TThreadEvent*>(node->Data), continueWalk, remove);
        if (remove) FQueue->FreeItemData(node);
      },
      nullptr);
}
