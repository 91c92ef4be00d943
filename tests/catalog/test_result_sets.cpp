// ScanItem, the result sets and their rules, the status text store and the
// window state's path templates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/ScanItem.h"
#include "report/WindowState.h"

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

TEST(StatusTextStore, KeepsEveryTextAtItsAddressUntilCleared) {
  StatusTextStore store;
  std::vector<const WCHAR*> kept;
  std::vector<std::u16string> originals;
  for (int i = 0; i < 2000; ++i) {
    std::u16string text = i % 2 ? u"short" : std::u16string(100 + i % 50, u'a' + i % 26);
    originals.push_back(text);
    kept.push_back(store.Keep(text.c_str()));
    text[0] = u'!';
  }
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(std::u16string(kept[i]), originals[i]) << "text " << i;
  EXPECT_EQ(store.Keep(static_cast<const WCHAR*>(nullptr)), nullptr);
  EXPECT_EQ(store.Count(), 2000u);
  store.Clear();
  EXPECT_EQ(store.Count(), 0u);
}

TEST(StatusTextStore, TakesTextsFromSeveralThreads) {
  StatusTextStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 500; ++i) store.Keep(std::u16string(1, static_cast<char16_t>(u'a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.Count(), 2000u);
}

TEST(WindowState, TheSystemDriveLandsInEveryPathTemplate) {
  WindowState state;
  EXPECT_EQ(std::u16string(state.system32Path), u"X:\\Windows\\System32");
  state.SetSystemDrive(u'D');
  EXPECT_EQ(state.systemDrive, u'D');
  const WCHAR* expected[] = {u"D:\\Windows\\System32", u"D:\\Windows\\SysWOW64", u"D:\\Windows\\WinSxS",
                             u"D:\\Windows\\System32\\ntoskrnl.exe", u"D:\\Windows\\System32\\drivers",
                             u"D:\\Windows\\System32\\cmd.exe"};
  const WCHAR* actual[] = {state.system32Path, state.sysWow64Path,  state.winSxsPath,
                           state.kernelImagePath, state.driversPath, state.cmdPath};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(std::u16string(actual[i]), expected[i]) << "case " << i;
  EXPECT_EQ(state.stopRequested.load(), 0);
}

TEST(WindowState, ClearingTheRuntimeResultsEmptiesAllTwelveSets) {
  WindowState state;
  NarrowScanItemSet* sets[] = {&state.flashPackages, &state.dotNetPackages, &state.vcX86Packages,
                               &state.vcX64Packages, &state.vcX86Files,     &state.vcX64Files,
                               &state.directXFiles,  &state.directXPackages, &state.downlevelFiles,
                               &state.downlevelPackages, &state.vc2003Files, &state.vc2003Packages};
  for (auto* set : sets) set->Insert("k", Record(0));
  state.systemDllItems.Insert(u"k", Record(0));
  state.ClearRuntimeResults();
  for (size_t i = 0; i < std::size(sets); ++i) EXPECT_TRUE(sets[i]->Empty()) << "set " << i;
  EXPECT_EQ(state.systemDllItems.Count(), 1u);
}
