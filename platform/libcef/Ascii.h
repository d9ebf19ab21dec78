// ASCII text helpers of the stand-in's protocol code (header names and
// values, directives, host names): lower case and trimming.
#pragma once

#include <cctype>
#include <string>

namespace standin {

inline std::string AsciiLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Without the blanks (by default spaces, tabs and line ends) at both ends.
inline std::string TrimBlanks(const std::string& s, const char* blanks = " \t\r\n") {
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace standin
