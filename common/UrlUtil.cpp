#include "common/UrlUtil.h"

namespace {

// Splits a URL text of either character type; Data is TUrlData or
// TUnicodeUrlData, S its string type.
template <class S, class Data>
void SplitUrl(const S& text, Data& data) {
  using Ch = typename S::value_type;
  static const Ch schemeMark[] = {':', '/', '/', 0};
  S t = text;
  typename S::size_type pos = t.find(schemeMark);
  if (pos != S::npos) {
    data.Scheme = t.substr(0, pos);
    t.erase(0, pos + 3);
  }
  // Fragment, then query: each only from position 2 on (a leading "#" or
  // "?" stays with the authority).
  pos = t.find(Ch('#'));
  if (pos != S::npos && pos >= 1) {
    data.Fragment = t.substr(pos);
    t.resize(pos);
  }
  pos = t.find(Ch('?'));
  if (pos != S::npos && pos >= 1) {
    data.Query = t.substr(pos);
    t.resize(pos);
  }
  S authority = t;
  pos = t.find(Ch('/'));
  if (pos != S::npos && pos >= 1) {
    authority = t.substr(0, pos);
    data.Path = t.substr(pos);
  }
  pos = authority.rfind(Ch('@'));
  if (pos != S::npos) {
    data.UserInfo = authority.substr(0, pos);
    authority.erase(0, pos + 1);
  }
  // A bracketed IPv6 literal keeps its brackets and its colons; its port is
  // the text after "]:".
  if (!authority.empty() && authority[0] == Ch('[')) {
    pos = authority.find(Ch(']'));
    if (pos != S::npos && pos + 1 < authority.size() &&
        authority[pos + 1] == Ch(':')) {
      data.Host = authority.substr(0, pos + 1);
      data.Port = authority.substr(pos + 2);
    } else {
      data.Host = authority;
    }
    return;
  }
  pos = authority.find(Ch(':'));
  if (pos != S::npos) {
    data.Host = authority.substr(0, pos);
    data.Port = authority.substr(pos + 1);
  } else {
    data.Host = authority;
  }
}

template <class S>
S JoinPair(const S& a, const S& sep, const S& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + sep + b;
}

}  // namespace

TUrlData ParseUrl(const std::string& text) {
  TUrlData data;
  SplitUrl(text, data);
  return data;
}

TUnicodeUrlData ParseUnicodeUrl(const std::wstring& text) {
  TUnicodeUrlData data;
  SplitUrl(text, data);
  return data;
}

std::wstring BuildUrl(const TUnicodeUrlData& data) {
  // The "@" and ":" stay even when the host is empty, so that the parts of
  // "user@" or ":8080" join back to the same text.
  std::wstring a = data.UserInfo.empty() ? data.Host
                                         : data.UserInfo + L"@" + data.Host;
  std::wstring b = data.Port.empty() ? a : a + L":" + data.Port;
  std::wstring c = JoinPair(data.Scheme, std::wstring(L"://"), b);
  return c + data.Path + data.Query + data.Fragment;
}

void ClearUrlData(TUrlData& data) { data = TUrlData(); }

void ClearUrlData(TUnicodeUrlData& data) { data = TUnicodeUrlData(); }
