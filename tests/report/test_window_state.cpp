// What workers report through: the status text store and the window
// state's path templates and result sets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "report/StatusTexts.h"
#include "report/WindowState.h"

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
  for (auto* set : sets) set->Insert("k", ScanItemPtr(NewScanItem()));
  state.systemDllItems.Insert(u"k", ScanItemPtr(NewScanItem()));
  state.ClearRuntimeResults();
  for (size_t i = 0; i < std::size(sets); ++i) EXPECT_TRUE(sets[i]->Empty()) << "set " << i;
  EXPECT_EQ(state.systemDllItems.Count(), 1u);
}
