#include "setup/ReportForm.h"

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/si18n.h"

namespace {

std::wstring Trimmed(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::wstring CheckReportFolder(std::wstring& folder) {
  std::wstring path = Trimmed(folder);
  if (path.empty()) return SI18NText(102);
  std::wstring normal = path;
  if (!IsValidPathSyntax(normal)) return SI18NText(99);
  path = IncludeTrailingSlash(path);
  if (ExtractDriveOrShare(path).empty()) return SI18NText(103);
  std::wstring expanded = ExpandPath(normal);
  if (expanded.empty()) expanded = normal;
  expanded = IncludeTrailingSlash(expanded);
  bool existed = FolderExistsTimed(expanded);
  TInstallFolderHelper helper(expanded, static_cast<uint8_t>(fwtCreateFolder));
  std::wstring systemFolder;
  if (helper.IsSystemFolder(systemFolder)) return SI18NFormat(101, {systemFolder});
  if (helper.IsUsable()) {
    folder = expanded;
    return std::wstring();
  }
  helper.RemoveCreatedFolders();
  return SI18NFormat(existed ? 96 : 97, {path});
}
