/*
 * Carries event objects through a locked FIFO of raw pointers from posting threads to a draining
 * one. Post hands its unique_ptr's object to the queue; ProcessAll gets it back through TakeNext,
 * and FireEvent wraps it in a unique_ptr again before running it outside the lock. An event to be
 * repeated goes back through Post.
 */
#include "common/ThreadEvents.h"

#include <exception>
#include <mutex>
#include <typeinfo>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"

// ---------------------------------------------------------------- TThreadEvent

bool TThreadEvent::CanFire() { return true; }

void TThreadEvent::Posted() {}

std::wstring TThreadEvent::ClassName() const {
  std::wstring name = DemangledTypeName(typeid(*this));
  size_t colon = name.rfind(L"::");  // unqualified: namespaces dropped
  if (colon != std::wstring::npos) name.erase(0, colon + 2);
  return name;
}

// ---------------------------------------------------------------- TThreadEventManager

TThreadEventManager::TThreadEventManager()
    : FQueue(std::make_unique<TFIFOContainer>(CreateFIFOItem<TFIFOItem>, SpareLimit)) {}

TThreadEventManager::~TThreadEventManager() { Clear(); }

void TThreadEventManager::Post(std::unique_ptr<TThreadEvent> event) {
  if (!event) return;
  event->Posted();
  std::lock_guard<TCriticalSection> lock(FLock);
  FQueue->Push(event.get());
  // Released only after Push has returned: if Push raises, the unique_ptr still frees the event.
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
  // Fixed up front, so an event that asks to be posted again every time cannot keep this loop
  // running forever.
  int32_t pending = Count();
  for (int32_t i = 0; i < pending; ++i) {
    TThreadEvent* event = TakeNext();
    // With 3 entries, one of them emptied, and no new posts, the third TakeNext finds nothing.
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
      // A raise in CanFire leaves edFreeEvent, so the event is freed; after one in Fire, a value
      // already set there still decides.
      GlobalDebug().Exception(&e, owned->ClassName() + L":Fire Event");
    }
    if (disposition == edPostAgain)
      Post(std::move(owned));
    else if (disposition != edFreeEvent)
      owned.release();  // handed over elsewhere
    // edFreeEvent: owned frees it here (destructors do not raise).
  } catch (const std::exception& e) {
    // Post may already have taken the event, leaving owned null, so no class name is read here.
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
        // Runs the event's destructor while FLock is held; the node stays linked, so the walk can
        // go on.
        if (remove) FQueue->FreeItemData(node);
      },
      nullptr);
}
