// The scan item record behind every scan row, and the result sets that hold
// the records between a scan and the repair that consumes them.
//
// Who owns a record
// -----------------
// A check creates a record with NewScanItem and files it in one result set.
// From then on the set owns it: the set frees its records when it is emptied
// (Clear) or destroyed, and nobody else frees a filed record. Insert takes
// the record as a ScanItemPtr and keeps the first record filed under a key;
// a later record under the same key is freed inside Insert, at once. The
// caller's pointer is empty afterwards either way, so a record cannot be
// shown or read after it was handed to a set that dropped it.
//
// Rows and posted messages only borrow records. That is safe because a set
// is emptied only at the start of a scan of its page (and when the window is
// destroyed): by then MSG_SCAN_BEGIN has removed every row of the page, the
// busy guard keeps a page's scan and repair apart, and the previous scan and
// repair of the page handed their rows over synchronously before they ended.
// So when the window drops the detail rows at the end of a scan it only
// removes the rows; the detail records stay with their sets until the next
// scan of the page empties them.
//
// A record that is shown but filed in no set (a system file found present)
// goes into a ScanItemList, which owns it in the same way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

constexpr size_t kScanTextChars = 260;

struct ScanItem {
  int32_t status;
  int32_t selected;
  int32_t detail;
  int32_t index;
  int32_t sysWow64;
  char downloadUrl[kScanTextChars];
  char downloadDll[kScanTextChars];
  WCHAR displayText[kScanTextChars];
  WCHAR localPath[kScanTextChars];
  WCHAR commandLine[kScanTextChars];
};

// A zero-filled record on the heap; released with FreeScanItem.
ScanItem* NewScanItem();
// A second record, identical byte for byte to the first.
ScanItem* CopyScanItem(const ScanItem* item);
void FreeScanItem(ScanItem* item);

// Bounded copies into the record's text fields: at most 259 units and a
// terminator; a longer text is cut. A null source leaves the field empty.
void CopyNarrowField(char (&field)[kScanTextChars], const char* text);
void CopyWideField(WCHAR (&field)[kScanTextChars], const WCHAR* text);

struct ScanItemDeleter {
  void operator()(ScanItem* item) const { FreeScanItem(item); }
};
using ScanItemPtr = std::unique_ptr<ScanItem, ScanItemDeleter>;

// An ordered map from a key text to the record filed under it. Keys compare
// unit by unit as unsigned values (bytes for the narrow sets, 16-bit units for
// the wide one), case-sensitively, a prefix before every longer key.
template <typename Key>
class ScanItemSet {
 public:
  using Map = std::map<Key, ScanItem*>;
  using const_iterator = typename Map::const_iterator;

  ScanItemSet() = default;
  ScanItemSet(const ScanItemSet&) = delete;
  ScanItemSet& operator=(const ScanItemSet&) = delete;
  ~ScanItemSet() { Clear(); }

  // Files the record under the key and takes it over. When the key is
  // already present the earlier record stays, the new one is freed and the
  // result is false. The record is taken by reference and moved from inside,
  // so a key read out of the record itself is still whole when it is used.
  bool Insert(const Key& key, ScanItemPtr&& item) {
    ScanItemPtr record = std::move(item);
    auto [it, inserted] = items_.try_emplace(key, record.get());
    if (inserted) record.release();
    return inserted;
  }

  // The record filed under the key, or null.
  ScanItem* Find(const Key& key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
  }

  void Clear() {
    for (auto& [key, item] : items_) FreeScanItem(item);
    items_.clear();
  }

  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  Map items_;
};

using NarrowScanItemSet = ScanItemSet<std::string>;
using WideScanItemSet = ScanItemSet<std::u16string>;

// Records shown by a scan but filed in no set; owned here until Clear.
class ScanItemList {
 public:
  ScanItem* Add(ScanItem* item) {
    items_.emplace_back(item);
    return item;
  }
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }

 private:
  std::vector<ScanItemPtr> items_;
};
