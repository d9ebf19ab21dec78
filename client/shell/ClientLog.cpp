/*
 * Each TDebug copies the flag in its constructor, so a later SetGlobalDebugFlag leaves logs that
 * already exist unchanged.
 */
#include "client/shell/ClientLog.h"

#include <atomic>

namespace {

std::atomic<bool> GDebugFlag{false};

}  // namespace

void SetGlobalDebugFlag(bool on) { GDebugFlag = on; }
bool GlobalDebugFlag() { return GDebugFlag; }

TDebug::TDebug(const std::wstring& fileName, bool makeGlobal, bool keepOpen)
    : TBaseDebug(fileName, makeGlobal, keepOpen) {
  Verbose = GDebugFlag.load();
  EchoToDebugger = GDebugFlag.load();
}
