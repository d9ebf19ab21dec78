// A logger for tests: becomes the global log while it lives and keeps every
// line that reaches it as "<Level>: <text>" instead of writing a file.
// Header-only, so that it links with the common library of the test itself.
// Test-thread only (lines of other threads are kept too, unsynchronised:
// read them after those threads have ended).
#pragma once

#include <string>
#include <vector>

#include "common/DebugUtil.h"

namespace testsupport {

class TCapturingDebug : public TBaseDebug {
 public:
  TCapturingDebug() : TBaseDebug(L"", true, false) {}
  std::vector<std::wstring> Lines;

  // Some kept line contains the text.
  bool Has(const std::wstring& text) const {
    for (const std::wstring& line : Lines)
      if (line.find(text) != std::wstring::npos) return true;
    return false;
  }

 protected:
  void LineWritten(TBaseDebugLevel level, const std::wstring& text, const std::wstring&,
                   TDateTime) override {
    Lines.push_back(DebugLevelName(level) + L": " + text);
  }
};

}  // namespace testsupport
