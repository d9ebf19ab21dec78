/*
 * Compares the calling thread's id with an expected one; the user-interface check hands the main
 * thread's id to the owner check.
 */
#include "common/ThreadCheck.h"

#include <string>

#include "common/DebugUtil.h"
#include "common/OSUtil.h"

bool IsUiThread() { return CurrentThreadId() == GetMainThreadId(); }

void CheckUiThread(const wchar_t* where) { CheckOwnerThread(GetMainThreadId(), where); }

void CheckOwnerThread(uint32_t ownerThreadId, const wchar_t* where) {
  const uint32_t current = CurrentThreadId();
  if (current == ownerThreadId) return;
  const std::wstring text = std::wstring(where) + L" called on thread " + std::to_wstring(current) +
                            L" instead of " + std::to_wstring(ownerThreadId);
  // Logged before the throw, so the line remains even when a caller swallows the exception.
  GlobalDebug().Error(text, L"ThreadCheck");
#ifndef NDEBUG
  throw EWrongThread(text);
#endif
}
