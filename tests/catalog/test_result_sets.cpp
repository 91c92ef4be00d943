// ScanItem and the result sets and their rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/ScanItem.h"

namespace {

ScanItemPtr Record(int status, const char* url = "") {
  ScanItemPtr item(NewScanItem());
  item->status = status;
  CopyNarrowField(item->downloadUrl, url);
  return item;
}

}  // namespace

TEST(ScanItemRecord, IsZeroFilledAndCopiedByteForByte) {
  ScanItemPtr item(NewScanItem());
  ASSERT_TRUE(item);
  const auto* bytes = reinterpret_cast<const unsigned char*>(item.get());
  for (size_t i = 0; i < sizeof(ScanItem); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  item->status = 1;
  item->sysWow64 = 2;
  CopyWideField(item->localPath, u"C:\\Windows\\System32\\a.dll");
  ScanItemPtr copy(CopyScanItem(item.get()));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), item.get());
  EXPECT_EQ(std::memcmp(copy.get(), item.get(), sizeof(ScanItem)), 0);
}

TEST(ScanItemRecord, FieldsTakeAtMost259UnitsAndATerminator) {
  struct Case {
    size_t length;
    size_t kept;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {258, 258}, {259, 259}, {260, 259}, {1000, 259}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    ScanItemPtr item(NewScanItem());
    std::memset(item->downloadUrl, '#', sizeof(item->downloadUrl));
    for (auto& unit : item->displayText) unit = u'#';
    std::string narrow(cases[i].length, 'n');
    std::u16string wide(cases[i].length, u'w');
    CopyNarrowField(item->downloadUrl, narrow.c_str());
    CopyWideField(item->displayText, wide.c_str());
    EXPECT_EQ(std::strlen(item->downloadUrl), cases[i].kept) << "case " << i;
    EXPECT_EQ(std::char_traits<char16_t>::length(item->displayText), cases[i].kept) << "case " << i;
  }
  ScanItemPtr item(NewScanItem());
  item->downloadUrl[0] = 'x';
  CopyNarrowField(item->downloadUrl, nullptr);
  EXPECT_EQ(item->downloadUrl[0], '\0');
}

TEST(ScanItemSets, OrderKeysByUnsignedUnitsCaseSensitively) {
  NarrowScanItemSet narrow;
  const char* keys[] = {"b", "B", "a", "ab", "", "\xe4", "Zz", "a\x7f", "a\x80"};
  for (const char* key : keys) narrow.Insert(key, Record(0, key));
  std::vector<std::string> order;
  for (const auto& [key, item] : narrow) {
    order.push_back(key);
    EXPECT_STREQ(item->downloadUrl, key.c_str());
  }
  const std::vector<std::string> expected = {"", "B", "Zz", "a", "ab", "a\x7f", "a\x80", "b", "\xe4"};
  EXPECT_EQ(order, expected);

  WideScanItemSet wide;
  const char16_t* wideKeys[] = {u"c:\\b", u"C:\\b", u"C:\\B", u"C:", u"C:\\\xFFFF", u"C:\\\x00E4"};
  for (const char16_t* key : wideKeys) wide.Insert(key, Record(0));
  std::vector<std::u16string> wideOrder;
  for (const auto& entry : wide) wideOrder.push_back(entry.first);
  const std::vector<std::u16string> wideExpected = {u"C:", u"C:\\B", u"C:\\b", u"C:\\\x00E4", u"C:\\\xFFFF", u"c:\\b"};
  EXPECT_EQ(wideOrder, wideExpected);
}

// The first record filed under a key stays; a later one is freed at once
// (the sanitizer build sees a leak or a double free if that goes wrong).
TEST(ScanItemSets, KeepTheFirstRecordUnderAKeyAndFreeTheDropped) {
  NarrowScanItemSet set;
  ScanItemPtr firstRecord = Record(1, "u");
  ScanItem* first = firstRecord.get();
  EXPECT_TRUE(set.Insert("u", std::move(firstRecord)));
  EXPECT_FALSE(set.Insert("u", Record(0, "u")));
  EXPECT_FALSE(set.Insert("u", Record(0, "u")));
  EXPECT_TRUE(set.Insert("U", Record(0, "U")));
  EXPECT_EQ(set.Count(), 2u);
  EXPECT_EQ(set.Find("u"), first);
  EXPECT_EQ(set.Find("u")->status, 1);
  EXPECT_EQ(set.Find("x"), nullptr);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  EXPECT_TRUE(set.Insert("u", Record(0)));
}
