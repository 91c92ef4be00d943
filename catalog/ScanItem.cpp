#include "catalog/ScanItem.h"

#include <cstdlib>
#include <cstring>

ScanItem* NewScanItem() {
  return static_cast<ScanItem*>(std::calloc(1, sizeof(ScanItem)));
}

ScanItem* CopyScanItem(const ScanItem* item) {
  if (item == nullptr) return nullptr;
  auto* copy = static_cast<ScanItem*>(std::malloc(sizeof(ScanItem)));
  if (copy != nullptr) std::memcpy(copy, item, sizeof(ScanItem));
  return copy;
}

void FreeScanItem(ScanItem* item) { std::free(item); }

void CopyNarrowField(char (&field)[kScanTextChars], const char* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (n < kScanTextChars - 1 && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
  }
  field[n] = '\0';
}

void CopyWideField(WCHAR (&field)[kScanTextChars], const WCHAR* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (n < kScanTextChars - 1 && text[n] != u'\0') ++n;
    std::memcpy(field, text, n * sizeof(WCHAR));
  }
  field[n] = u'\0';
}
