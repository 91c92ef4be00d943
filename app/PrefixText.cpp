#include "app/PrefixText.h"

#include "win32/strings.h"

std::u16string ShortPrefixPath(std::string_view prefix, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // Under a home of "/" every path would read "~/...", which says less than
  // the path itself.
  bool shortens = home.size() > 1 && prefix.substr(0, home.size()) == home &&
                  (prefix.size() == home.size() || prefix[home.size()] == '/');
  if (!shortens) return vx::win32::FromUtf8(prefix);
  return u"~" + vx::win32::FromUtf8(prefix.substr(home.size()));
}
