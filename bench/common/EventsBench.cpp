// Benchmark of the cross-thread event queue: four producer threads post
// into one TThreadEventManager that the main thread drains with
// ProcessAll.
//   - recycled events: each producer keeps a pool of its own event objects,
//     which hand themselves back after firing (disposition edHandedOver);
//     at most 4 x 250 events are in flight, so after warm-up the queue
//     takes every node from its spare pool: the allocations counted during
//     the measured runs should be 0;
//   - new events: every post allocates its event (the usual use); the
//     allocations per event should be 1 (the event object only).
// Figures: events per second (median of the runs) and allocations counted
// by the program's operator new during the measured runs.
// Usage: EventsBench [runs] [events per producer]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "common/Sync.h"
#include "common/ThreadEvents.h"

// ---------------------------------------------------------------- counting allocator

namespace {
std::atomic<int64_t> Allocations{0};
}

void* operator new(size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Producers = 4;
constexpr size_t PoolPerProducer = 250;  // 4 x 250 = the queue's spare limit

// Events a producer owns; fired ones come back from the draining thread.
class TEventPool;

class TBenchEvent : public TThreadEvent {
 public:
  TBenchEvent(TEventPool* pool, int64_t* fired) : FPool(pool), FFired(fired) {}
  void Fire(uint8_t& disposition) override;

 private:
  TEventPool* FPool;  // null: a one-off event, freed by the manager
  int64_t* FFired;    // draining thread only
};

class TEventPool {
 public:
  TEventPool(size_t count, int64_t* fired) {
    FFree.reserve(count);
    for (size_t i = 0; i < count; ++i) FFree.push_back(new TBenchEvent(this, fired));
  }
  ~TEventPool() {
    for (TBenchEvent* e : FFree) delete e;
  }
  // Waits until one is back.
  TBenchEvent* Take() {
    for (;;) {
      {
        std::lock_guard<TCriticalSection> lock(FLock);
        if (!FFree.empty()) {
          TBenchEvent* e = FFree.back();
          FFree.pop_back();
          return e;
        }
      }
      std::this_thread::yield();
    }
  }
  void Give(TBenchEvent* e) {
    std::lock_guard<TCriticalSection> lock(FLock);
    FFree.push_back(e);  // within the reserved capacity
  }

 private:
  TCriticalSection FLock;
  std::vector<TBenchEvent*> FFree;
};

void TBenchEvent::Fire(uint8_t& disposition) {
  ++*FFired;
  if (FPool) {
    disposition = edHandedOver;
    FPool->Give(this);
  }
}

struct TRunResult {
  double EventsPerSecond;
  int64_t Allocations;
};

// One run: the producers wait at a start flag (threads are made before the
// count starts), post perProducer events each, the main thread drains.
TRunResult RunOnce(TThreadEventManager& manager, std::vector<TEventPool*>& pools,
                   int64_t perProducer, int64_t& fired) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < Producers; ++p) {
    threads.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int64_t i = 0; i < perProducer; ++i) {
        TBenchEvent* e = pools[p] ? pools[p]->Take() : new TBenchEvent(nullptr, &fired);
        manager.Post(std::unique_ptr<TThreadEvent>(e));
      }
    });
  }
  fired = 0;
  const int64_t total = perProducer * Producers;
  int64_t before = Allocations.load();
  Clock::time_point start = Clock::now();
  go = true;
  while (fired < total) {
    manager.ProcessAll();
    if (fired < total && manager.Count() == 0) std::this_thread::yield();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int64_t allocations = Allocations.load() - before;
  for (std::thread& t : threads) t.join();
  return {total / seconds, allocations};
}

void Bench(const char* what, bool recycled, int runs, int64_t perProducer) {
  TThreadEventManager manager;
  int64_t fired = 0;
  std::vector<TEventPool*> pools(Producers, nullptr);
  if (recycled)
    for (TEventPool*& pool : pools) pool = new TEventPool(PoolPerProducer, &fired);
  RunOnce(manager, pools, std::max<int64_t>(perProducer / 10, 10000), fired);  // warm-up
  std::vector<double> rates;
  int64_t allocations = 0;
  for (int i = 0; i < runs; ++i) {
    TRunResult r = RunOnce(manager, pools, perProducer, fired);
    rates.push_back(r.EventsPerSecond);
    allocations += r.Allocations;
  }
  std::sort(rates.begin(), rates.end());
  double events = static_cast<double>(perProducer) * Producers * runs;
  std::printf("%-44s median %11.0f events/s  allocations %lld (%.3f per event)\n", what,
              rates[rates.size() / 2], static_cast<long long>(allocations),
              allocations / events);
  std::fflush(stdout);
  for (TEventPool* pool : pools) delete pool;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  int64_t perProducer = argc > 2 ? std::max(1000LL, std::atoll(argv[2])) : 1000000;
  std::printf("EventsBench: %d producers -> 1 drain, %lld events per producer, %d runs\n",
              Producers, static_cast<long long>(perProducer), runs);
  Bench("recycled events (after warm-up)", true, runs, perProducer);
  Bench("new event per post", false, runs, perProducer);
  return 0;
}
