// ProgramServices: the owner of the program-wide services (the libcurl
// binding, the HTTP service singleton, the DNS cache, the proxy rules...).
//
// A service registers its teardown when it is created; the teardowns run in
// reverse order of creation, each once, so a service is always freed before
// the services it was created on top of. A program calls
// TearDownProgramServices at the end of its shutdown; whatever is still
// registered then is torn down after every other static object of the
// program has been destroyed, which is why a service keeps its state on the
// heap (owned by its teardown) and not in a static object of its own.
//
// Threads: registration and teardown are serialised; teardown runs on the
// thread that calls it (the user-interface thread at shutdown) and never
// while another thread still uses the services.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

// Adds a teardown to run before every teardown registered earlier.
void RegisterProgramService(const std::wstring& name, std::function<void()> teardown);

// Runs every registered teardown, newest first, and empties the list. A
// teardown that raises is skipped over; the others still run. Services
// created afterwards register again.
void TearDownProgramServices();

// The names of the registered services, oldest first (for tests and logs).
std::wstring ProgramServiceNames();

// The holder of one service object, made on first use and registered for
// teardown then; after the teardown the next use makes it anew. The holder
// itself is constant-initialised and has nothing to destroy, so it is usable
// at any point of static construction or destruction.
template <class T>
class TProgramService {
 public:
  explicit constexpr TProgramService(const wchar_t* name) : FName(name) {}

  T& Get() {
    AcquireSRWLockExclusive(&FLock);
    if (!FObject) {
      try {
        FObject = new T();
        RegisterProgramService(FName, [this] { Reset(); });
      } catch (...) {
        ReleaseSRWLockExclusive(&FLock);
        throw;
      }
    }
    T* object = FObject;
    ReleaseSRWLockExclusive(&FLock);
    return *object;
  }

  // The object when it exists, else null (never makes it).
  T* Find() {
    AcquireSRWLockShared(&FLock);
    T* object = FObject;
    ReleaseSRWLockShared(&FLock);
    return object;
  }

  void Reset() {
    AcquireSRWLockExclusive(&FLock);
    T* doomed = std::exchange(FObject, nullptr);
    ReleaseSRWLockExclusive(&FLock);
    delete doomed;
  }

 private:
  const wchar_t* FName;
  SRWLOCK FLock = SRWLOCK_INIT;
  T* FObject = nullptr;
};
static_assert(std::is_trivially_destructible_v<TProgramService<int>>);
