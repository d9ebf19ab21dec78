// The persisted cookie record that the kill tests' writer saves as its
// generation g: every value names g (the flags cycle with it), so that a
// record mixed from two saves shows.
#pragma once

#include <functional>
#include <string>

#include "client/shell/EnginesUtil.h"

namespace killwrite {

inline TCookieData CookieOfGeneration(int g) {
  TCookieData record;
  record.Name = PersistedCookieNames[0];
  record.Value = "g" + std::to_string(g) + " " + std::string(static_cast<size_t>(g % 50), 'v');
  record.Expires = 46000 + g;
  record.Path = "/p" + std::to_string(g);
  record.Domain = "g" + std::to_string(g) + ".vel.example";
  record.HttpOnly = g % 2 == 1;
  record.Secure = g % 3 == 0;
  return record;
}

// The registry key (current user) under which the records of a test's
// target are kept (the target file itself is not written).
inline std::wstring CookieKeyOfTarget(const std::wstring& target) {
  return L"Software\\VelTests\\KillCookies\\" + std::to_wstring(std::hash<std::wstring>{}(target));
}

}  // namespace killwrite
