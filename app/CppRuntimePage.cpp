#include "app/CppRuntimePage.h"

#include <memory>

#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "sys/text.h"
#include "win32/windows.h"

int32_t cppListFilled = 0;

namespace {

const WCHAR* const kSizeUnits[] = {u"B", u"KB", u"MB", u"GB", u"TB", u"PB", u"EB"};

using WideText = std::unique_ptr<WCHAR[]>;

// Copies a converted catalog text into a record field; false when the text
// is missing or does not fit, so that no row shows a cut text.
bool CopyWhole(WCHAR (&field)[kScanTextChars], const WideText& text) {
  if (!text) return false;
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  if (length >= kScanTextChars) return false;
  for (size_t i = 0; i <= length; ++i) field[i] = text[i];
  return true;
}

// The record of one IMAGE entry. Null when the entry is incomplete (which
// ends the fill) is told apart from a complete entry whose texts do not fit
// their fields (which is skipped) by `complete`.
CppRuntimeItem* MakeItem(const TiXmlElement* entry, const WCHAR* tempDir, bool& complete) {
  const char* caption = CatalogValue(entry, "DISPLAYVERIONS");
  const char* size = CatalogValue(entry, "SIZE");
  const char* update = CatalogValue(entry, "UPDATE");
  const char* url = CatalogValue(entry, "DOWNLOAD");
  complete = CatalogEntryHasIndex(entry) && caption && size && update && url;
  if (!complete) return nullptr;

  auto item = std::make_unique<CppRuntimeItem>();
  *item = CppRuntimeItem{};
  item->packageSize = CatalogNumber(size);
  if (!CopyWhole(item->caption, WideText(AnsiToWide(caption)))) return nullptr;
  if (!CopyWhole(item->updateText, WideText(AnsiToWide(update)))) return nullptr;
  FormatPackageSize(item->packageSize, item->sizeText);

  size_t urlLength = 0;
  while (url[urlLength] != '\0') ++urlLength;
  if (urlLength >= kScanTextChars) return nullptr;
  for (size_t i = 0; i <= urlLength; ++i) item->packageUrl[i] = url[i];

  WideText wideUrl(AnsiToWide(url));
  if (!wideUrl) return nullptr;
  const WCHAR* fileName = PathFindFileNameW(wideUrl.get());
  // A path that does not fit would name another file than the package.
  if (FormatWideBuffer(item->packagePath, kScanTextChars, u"%s%s", tempDir, fileName) < 0) return nullptr;
  return item.release();
}

}  // namespace

void FormatPackageSize(int32_t packageSize, WCHAR* out) {
  size_t unit = 0;
  for (int64_t e = packageSize; e >= 1024; e /= 1024) ++unit;
  float x = static_cast<float>(packageSize);
  while (x >= 1024) x *= 1.0f / 1024;
  FormatWideBuffer(out, kScanTextChars, u"%.2f%s", static_cast<double>(x), kSizeUnits[unit]);
}

int32_t FillCppRuntimeList(HWND window, const WCHAR* tempDir) {
  if (cppListFilled) return cppListFilled;
  TiXmlDocument* document = CatalogDocument(u"game.h");
  if (!document) return cppListFilled;
  const TiXmlElement* root = document->RootElement();
  if (!root) return cppListFilled;
  for (const TiXmlElement* entry = root->FirstChildElement("IMAGE"); entry;
       entry = entry->NextSiblingElement("IMAGE")) {
    bool complete = false;
    CppRuntimeItem* item = MakeItem(entry, tempDir, complete);
    if (!complete) break;
    if (!item) continue;
    PostMessageW(window, MSG_CPP_ROW, reinterpret_cast<WPARAM>(item), 0);
    cppListFilled = 1;
  }
  return cppListFilled;
}
