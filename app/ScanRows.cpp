#include "app/ScanRows.h"

#include <algorithm>

#include "scan/RuntimeScan.h"

const WCHAR* RowStateWord(bool present) { return present ? u"完整" : u"缺失"; }

namespace {
bool IsDrivePlaceholder(WCHAR c) { return c == u'X' || c == u'*'; }
}  // namespace

WCHAR* RowText(ScanItem* item, WCHAR systemDrive) {
  WCHAR* text = item->displayText[0] ? item->displayText : item->localPath[0] ? item->localPath : nullptr;
  if (text && IsDrivePlaceholder(text[0])) text[0] = systemDrive;
  return text;
}

std::u16string RowPath(const ScanItem* item, WCHAR systemDrive) {
  std::u16string path(item->localPath);
  if (!path.empty() && IsDrivePlaceholder(path[0])) path[0] = systemDrive;
  return path;
}

std::vector<ScanItem*> ListedAfterScan(const WindowState& state) {
  std::vector<ScanItem*> missing, present;
  for (RuntimeResultSet set : HandOverOrder()) {
    for (const auto& [key, item] : state.*set) {
      if (item->detail) continue;
      (item->status != 0 ? present : missing).push_back(item);
    }
  }
  std::reverse(present.begin(), present.end());
  missing.insert(missing.end(), present.begin(), present.end());
  return missing;
}
