// A certificate in the current user's "Root" store of the test's wine
// prefix for one scope, as a machine that trusts it has it: added from a PEM
// file, removed again at the end. Programs that read the store later (the
// engine at its start) trust it meanwhile. Test-thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

class TTrustedRoot {
 public:
  explicit TTrustedRoot(const std::wstring& pemFile);
  ~TTrustedRoot();
  TTrustedRoot(const TTrustedRoot&) = delete;
  TTrustedRoot& operator=(const TTrustedRoot&) = delete;

 private:
  std::vector<BYTE> FDer;
};

}  // namespace testsupport
