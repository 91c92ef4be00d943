#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/listing.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"

using vx::test::PrefixFixture;

namespace {

struct Record {
  std::u16string name;
  DWORD attributes;
  LONGLONG size;
  LONGLONG lastWrite;
};

HANDLE OpenFolder(const std::u16string& path) {
  return CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Reads one batch and checks the layout rules every batch must keep.
bool ReadBatch(HANDLE dir, FILE_INFO_BY_HANDLE_CLASS cls, unsigned char* buffer, DWORD size,
               std::vector<Record>& out) {
  std::memset(buffer, 0xCD, size);
  if (!GetFileInformationByHandleEx(dir, cls, buffer, size)) return false;
  size_t offset = 0;
  for (;;) {
    EXPECT_EQ(offset % 8, 0u) << "records start on 8-byte boundaries";
    EXPECT_LE(offset + offsetof(FILE_ID_BOTH_DIR_INFO, FileName), size);
    auto* r = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
    EXPECT_LE(offset + offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + r->FileNameLength, size);
    EXPECT_EQ(r->FileNameLength % 2, 0u);
    out.push_back({std::u16string(r->FileName, r->FileNameLength / 2), r->FileAttributes, r->EndOfFile.QuadPart,
                   r->LastWriteTime.QuadPart});
    if (r->NextEntryOffset == 0) break;
    EXPECT_GE(r->NextEntryOffset, offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + r->FileNameLength);
    offset += r->NextEntryOffset;
    if (offset >= size) {
      ADD_FAILURE() << "chain runs past the buffer";
      break;
    }
  }
  return true;
}

// Every entry of a folder, batch by batch; batches counts the calls that
// returned something.
std::vector<Record> ListAll(HANDLE dir, DWORD size, int* batches = nullptr) {
  std::unique_ptr<uint64_t[]> storage(new uint64_t[size / 8 + 1]);
  auto* buffer = reinterpret_cast<unsigned char*>(storage.get());
  std::vector<Record> out;
  int count = 0;
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  while (ReadBatch(dir, cls, buffer, size, out)) {
    ++count;
    cls = FileIdBothDirectoryInfo;
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  if (batches) *batches = count;
  return out;
}

}  // namespace

TEST(Listing, RecordsCarryNamesSizesTimesAndKinds) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/list/three.txt", "abc");
  prefix.WriteFile("drive_c/list/Mixed Case.DLL", std::string(5000, 'm'));
  prefix.WriteFile("drive_c/list/数据.dll", "z");
  prefix.WriteFile("drive_c/list/" + std::string(255, 'n'), "longest");
  prefix.MakeDirs("drive_c/list/Sub");
  ASSERT_EQ(symlink("Sub", prefix.HostPath("list/SubLink").c_str()), 0);
  struct timespec times[2] = {{1300000000, 0}, {1300000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, prefix.HostPath("list/three.txt").c_str(), times, 0), 0);

  HANDLE dir = OpenFolder(u"\\\\?\\C:\\LIST");
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  std::vector<Record> records = ListAll(dir, 32768);
  CloseHandle(dir);

  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].name, u".");
  EXPECT_EQ(records[1].name, u"..");
  std::map<std::u16string, Record> byName;
  for (const Record& r : records) EXPECT_TRUE(byName.emplace(r.name, r).second) << "listed twice";
  EXPECT_EQ(byName.size(), 8u);

  struct Expect {
    std::u16string name;
    DWORD attributes;
    LONGLONG size;
  };
  const Expect expected[] = {
      {u".", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"..", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"three.txt", FILE_ATTRIBUTE_ARCHIVE, 3},
      {u"Mixed Case.DLL", FILE_ATTRIBUTE_ARCHIVE, 5000},
      {u"数据.dll", FILE_ATTRIBUTE_ARCHIVE, 1},
      {u"Sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"SubLink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {std::u16string(255, u'n'), FILE_ATTRIBUTE_ARCHIVE, 7},
  };
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    auto it = byName.find(expected[i].name);
    ASSERT_NE(it, byName.end()) << "case " << i;
    EXPECT_EQ(it->second.attributes, expected[i].attributes) << "case " << i;
    EXPECT_EQ(it->second.size, expected[i].size) << "case " << i;
  }
  EXPECT_EQ(byName[u"three.txt"].lastWrite, (1300000000LL + 11644473600LL) * 10000000LL);
}

// A host name that is not valid UTF-8 is listed as the rest of the layer
// reads it (each bad part one U+FFFD): an overlong form must not turn into
// a separator or a "..", which would name another file or the parent.
TEST(Listing, NamesThatAreNotValidUtf8ReadAsEverywhereElse) {
  PrefixFixture prefix;
  struct Case {
    std::string host;
    std::u16string listed;
  };
  const Case cases[] = {
      {"a\xC0\xAF" "b", u"a\uFFFD\uFFFD" u"b"},          // overlong "/"
      {"\xC0\xAE\xC0\xAE", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong ".."
      {"s\xED\xA0\x80", u"s\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"f\xF8\x88\x80\x80\x80", u"f\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut\xE4\xB8", u"cut\uFFFD"},
      {"ok\xE4\xB8\xAD", u"ok\u4E2D"},
  };
  for (const Case& c : cases) prefix.WriteFile("drive_c/bad/" + c.host, "x");
  HANDLE dir = OpenFolder(u"\\\\?\\C:\\bad");
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  std::vector<Record> records = ListAll(dir, 32768);
  CloseHandle(dir);
  std::map<std::u16string, int> seen;
  for (const Record& r : records) ++seen[r.name];
  EXPECT_EQ(seen[u".."], 1);
  EXPECT_EQ(records.size(), 2 + sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(seen[cases[i].listed], 1) << "case " << i;
    EXPECT_EQ(cases[i].listed, vx::win32::FromUtf8(cases[i].host)) << "case " << i;
  }
}

TEST(Listing, FolderLargerThanOneBatchIsListedOnceAcrossBatchesAndRestarts) {
  PrefixFixture prefix;
  const int count = 1500;
  for (int i = 0; i < count; ++i) {
    std::string name = "entry_" + std::to_string(i) + "_" + std::string(40, 'n') + ".dll";
    prefix.WriteFile("drive_c/big/" + name, "");
  }
  HANDLE dir = OpenFolder(u"C:\\big");
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  for (DWORD size : {32768u, 4096u, 400u}) {
    int batches = 0;
    std::vector<Record> records = ListAll(dir, size, &batches);
    EXPECT_EQ(records.size(), static_cast<size_t>(count + 2)) << "buffer " << size;
    EXPECT_GT(batches, 1) << "buffer " << size;
    std::map<std::u16string, int> seen;
    for (const Record& r : records) ++seen[r.name];
    EXPECT_EQ(seen.size(), records.size()) << "buffer " << size << ": each entry once";
  }
  // Once the folder is exhausted it stays so until a restart.
  unsigned char buffer[512] __attribute__((aligned(8)));
  EXPECT_FALSE(GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, buffer, sizeof buffer));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(GetFileInformationByHandleEx(dir, FileIdBothDirectoryRestartInfo, buffer, sizeof buffer));
  EXPECT_EQ(std::u16string(reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer)->FileName, 1), u".");
  CloseHandle(dir);
}

TEST(Listing, WhatCannotBeListedFails) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/file.txt", "x");
  ASSERT_EQ(symlink(prefix.HostPath("windows").c_str(), prefix.HostPath("link").c_str()), 0);
  unsigned char buffer[4096] __attribute__((aligned(8)));

  HANDLE file = CreateFileW(u"C:\\file.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(GetFileInformationByHandleEx(file, FileIdBothDirectoryRestartInfo, buffer, sizeof buffer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(file);

  // A link to a folder opens as the link; its target is not listed.
  HANDLE link = OpenFolder(u"C:\\link");
  ASSERT_NE(link, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(GetFileInformationByHandleEx(link, FileIdBothDirectoryRestartInfo, buffer, sizeof buffer));
  CloseHandle(link);

  HANDLE dir = OpenFolder(u"C:\\windows");
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(GetFileInformationByHandleEx(dir, FileIdBothDirectoryRestartInfo, buffer, 64));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(GetFileInformationByHandleEx(dir, FileBasicInfo, buffer, sizeof buffer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(dir);
  EXPECT_FALSE(GetFileInformationByHandleEx(dir, FileIdBothDirectoryRestartInfo, buffer, sizeof buffer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Listing, UnreadableFolderIsRefusedToAnOrdinaryUserButNotToBackup) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/locked/inside.dll", "x");
  ASSERT_EQ(chmod(prefix.HostPath("locked").c_str(), 0), 0);
  int result = vx::test::RunAsNobody([] {
    HANDLE dir = OpenFolder(u"C:\\locked");
    if (dir != INVALID_HANDLE_VALUE) return 1;
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
  // The process itself holds the backup right (root here).
  HANDLE dir = OpenFolder(u"C:\\locked");
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  std::vector<Record> records = ListAll(dir, 32768);
  EXPECT_EQ(records.size(), 3u);
  CloseHandle(dir);
}

// Every record carries its own entry's facts, also with two listings going
// on at the same time, and an entry removed after the folder was read but
// before it was described is left out.
TEST(Listing, LongRunsDescribeEveryEntryByItsOwnFacts) {
  PrefixFixture prefix;
  const int files = 300;
  for (int i = 0; i < files; ++i) prefix.WriteFile("drive_c/run/f" + std::to_string(i), std::string(i, 'x'));
  for (int i = 0; i < 20; ++i) prefix.MakeDirs("drive_c/run/d" + std::to_string(i));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(symlink(("d" + std::to_string(i)).c_str(), prefix.HostPath("run/l" + std::to_string(i)).c_str()), 0);
  }
  // What each record should say, from the name alone.
  auto check = [](const std::vector<Record>& records) -> std::string {
    if (records.size() != static_cast<size_t>(files + 40 + 2)) return "count " + std::to_string(records.size());
    for (const Record& r : records) {
      std::string name = vx::win32::ToUtf8(r.name);
      if (name == "." || name == "..") continue;
      int n = std::stoi(name.substr(1));
      bool ok = name[0] == 'f'   ? r.attributes == FILE_ATTRIBUTE_ARCHIVE && r.size == n
                : name[0] == 'd' ? r.attributes == FILE_ATTRIBUTE_DIRECTORY && r.size == 0
                                 : r.attributes == (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
      if (!ok) return "wrong facts for " + name;
    }
    return "";
  };
  std::string problems[2];
  auto lister = [&](int k) {
    for (int round = 0; round < 20 && problems[k].empty(); ++round) {
      HANDLE dir = OpenFolder(u"C:\\run");
      if (dir == INVALID_HANDLE_VALUE) {
        problems[k] = "cannot open";
        return;
      }
      problems[k] = check(ListAll(dir, 32768));
      CloseHandle(dir);
    }
  };
  std::thread other(lister, 1);
  lister(0);
  other.join();
  EXPECT_EQ(problems[0], "");
  EXPECT_EQ(problems[1], "");

  HANDLE dir = OpenFolder(u"C:\\run");
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  unsigned char small[512] __attribute__((aligned(8)));
  std::vector<Record> first;
  ASSERT_TRUE(ReadBatch(dir, FileIdBothDirectoryRestartInfo, small, sizeof small, first));
  for (int i = 100; i < 200; ++i) ASSERT_EQ(unlink(prefix.HostPath("run/f" + std::to_string(i)).c_str()), 0);
  std::unique_ptr<uint64_t[]> storage(new uint64_t[32768 / 8]);
  auto* buffer = reinterpret_cast<unsigned char*>(storage.get());
  std::vector<Record> rest;
  while (ReadBatch(dir, FileIdBothDirectoryInfo, buffer, 32768, rest)) {
  }
  CloseHandle(dir);
  std::map<std::u16string, int> seen;
  for (const Record& r : first) ++seen[r.name];
  for (const Record& r : rest) {
    ++seen[r.name];
    std::string name = vx::win32::ToUtf8(r.name);
    if (name[0] == 'f') {
      int n = std::stoi(name.substr(1));
      EXPECT_TRUE(n < 100 || n >= 200) << name << " was removed before it was described";
      EXPECT_EQ(r.size, n) << name;
    }
  }
  for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << vx::win32::ToUtf8(name);
  EXPECT_EQ(seen.size(), first.size() + rest.size());
  // Everything still there is listed.
  size_t removedButListedFirst = 0;
  for (const Record& r : first) {
    std::string name = vx::win32::ToUtf8(r.name);
    if (name[0] == 'f' && std::stoi(name.substr(1)) >= 100 && std::stoi(name.substr(1)) < 200) ++removedButListedFirst;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(files - 100 + 40 + 2) + removedButListedFirst);
}
