// The archive steps with real 7z archives from a local server: what is
// placed where, what the window finds in the record at each message, what
// is started to register the files, and what is left in the temp folder.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "report/Messages.h"
#include "repair/RuntimeRepair.h"
#include "repair_fixture.h"

using namespace vx::test;

namespace {

class ArchiveRepair : public RepairTest {
 protected:
  // The files of the archive in the order the step handled them: the names
  // the window saw at each MSG_REPAIR_ITEM.
  static std::vector<std::u16string> HandledNames(const std::vector<Seen>& seen) {
    std::vector<std::u16string> names;
    for (const Seen& s : seen) {
      if (s.message == MSG_REPAIR_ITEM) names.push_back(s.displayText);
    }
    return names;
  }
  std::u16string In(const std::u16string& folder, const std::u16string& name) { return folder + u"\\" + name; }
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  bool ReadOnly(const std::u16string& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  }
};

TEST_F(ArchiveRepair, EveryFileIsPlacedRegisteredAndReportedWithNumbersRunningOn) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"api-one.dll", "MZ one"}, {"api-two.dll", "MZ two two"}, {"api-three.dll", "MZ three three three"}};
  server.ServeBytes("/downlevel.7z", Make7z(files));
  ScanItem* item = AddPackage(state.downlevelPackages, "Downlevel API sets", server.Url("/downlevel.7z"));
  item->index = 42;
  int32_t counter = 4;
  int outcome = RepairDownlevel(&state, state.downlevelPackages, counter);
  EXPECT_EQ(counter, 7);

  std::vector<Seen> seen = window.Handled();
  std::vector<std::u16string> names = HandledNames(seen);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()),
            (std::set<std::u16string>{u"api-one.dll", u"api-two.dll", u"api-three.dll"}));
  std::vector<Expect> expected = {{MSG_DOWNLOAD_ITEM, 0, 42, u"Downlevel API sets", TempPath(u"Downlevel.7z")}};
  for (size_t i = 0; i < names.size(); ++i) {
    const int32_t number = 4 + static_cast<int32_t>(i);
    expected.push_back({MSG_REPAIR_ITEM, 0, number, names[i], In(system32, names[i])});
    expected.push_back({MSG_REPAIRED_ROW, 1, number, u"", In(system32, names[i])});
  }
  ExpectMessages(seen, expected, item);
  EXPECT_EQ(outcome, 1);

  for (const auto& [name, contents] : files) EXPECT_EQ(Contents(In(system32, Wide(name))), contents) << name;
  // The archive and the folder it was unpacked into are gone.
  EXPECT_FALSE(Exists(TempPath(u"Downlevel.7z")));
  EXPECT_FALSE(Exists(TempPath(u"Downlevel")));
  EXPECT_FALSE(Exists(In(system32, u"~vexilor-placing.tmp")));

  // Each placed file is registered by the command interpreter of System32.
  ASSERT_TRUE(WaitForStarted(3));
  std::set<std::vector<std::string>> registered;
  for (const auto& args : StartedProcesses()) registered.insert(args);
  std::set<std::vector<std::string>> expectedStarts;
  for (const char* name : {"api-one.dll", "api-two.dll", "api-three.dll"}) {
    expectedStarts.insert({"C:\\Windows\\System32\\cmd.exe", "/c", "Regsvr32", "/s",
                           std::string("C:\\Windows\\System32\\") + name});
  }
  EXPECT_EQ(registered, expectedStarts);
}

TEST_F(ArchiveRepair, PausesFollowEachMessageAndEachRegistration) {
  server.ServeBytes("/one.7z", Make7z({{"d3dx9_43.dll", "MZ"}}));
  AddPackage(state.directXPackages, "DirectX", server.Url("/one.7z"));
  int32_t counter = 0;
  RepairDirectX(&state, counter);
  EXPECT_EQ(Pauses(), (std::vector<DWORD>{10, 10, 100, 10}));
}

TEST_F(ArchiveRepair, ARecordMarkedForSysWow64PlacesEveryFileThere) {
  server.ServeBytes("/x86.7z", Make7z({{"a.dll", "MZ a"}, {"b.dll", "MZ b"}}));
  AddPackage(state.downlevelPackages, "x86", server.Url("/x86.7z"), 1);
  int32_t counter = 0;
  RepairDownlevel(&state, state.downlevelPackages, counter);
  EXPECT_EQ(Contents(In(sysWow64, u"a.dll")), "MZ a");
  EXPECT_EQ(Contents(In(sysWow64, u"b.dll")), "MZ b");
  EXPECT_FALSE(Exists(In(system32, u"a.dll")));
}

TEST_F(ArchiveRepair, FilesInASubfolderOfTheArchivePlaceNothingAndTheFolderIsRemoved) {
  server.ServeBytes("/nested.7z", Make7z({{"x64/d3dx9_43.dll", "MZ nested"}}));
  ScanItem* item = AddPackage(state.directXPackages, "DirectX", server.Url("/nested.7z"));
  int32_t counter = 0;
  EXPECT_EQ(RepairDirectX(&state, counter), 0);
  EXPECT_EQ(counter, 0);
  ExpectMessages(window.Handled(), {{MSG_DOWNLOAD_ITEM, 0, 0, u"DirectX", TempPath(u"DirectXRedist.7z")}}, item);
  EXPECT_FALSE(Exists(In(system32, u"d3dx9_43.dll")));
  EXPECT_FALSE(Exists(TempPath(u"DirectXRedist")));
}

TEST_F(ArchiveRepair, AFailedDownloadOrUnpackEndsTheRecordAfterItsDownloadMessage) {
  struct Case {
    const char* name;
    bool served;
    std::string body;
    bool archiveStays;
  };
  const Case cases[] = {
      {"not found", false, "", false},
      {"not an archive", true, "this is text, not 7z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("/") + c.name;
    std::replace(path.begin(), path.end(), ' ', '-');
    if (c.served) server.ServeBytes(path, c.body);
    ScanItem* item = AddPackage(state.downlevelPackages, "Package", server.Url(path));
    const size_t before = window.Handled().size();
    int32_t counter = 0;
    EXPECT_EQ(RepairDownlevel(&state, state.downlevelPackages, counter), 0);
    EXPECT_EQ(counter, 0);
    std::vector<Seen> seen = window.Handled();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    auto download = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.message == MSG_DOWNLOAD_ITEM; });
    std::u16string archive = download == seen.end() ? u"" : download->localPath;
    ExpectMessages(seen, {{MSG_DOWNLOAD_ITEM, 0, 0, u"Package", archive}}, item);
    if (c.archiveStays) {
      EXPECT_EQ(Contents(archive), c.body);
    }
    state.downlevelPackages.Clear();
  }
}

TEST_F(ArchiveRepair, RemovingTheUnpackedFolderRemovesALinkInItButNothingItLeadsTo) {
  // A folder of the same name was already there, holding a link to a folder
  // elsewhere; unpacking goes into it and the removal must stop at the link.
  const std::string outside = scratch.Path() + "/outside";
  std::filesystem::create_directories(outside);
  {
    std::ofstream out(outside + "/keep.txt");
    out << "keep";
  }
  const std::string unpacked = Host(TempPath(u"DirectXRedist"));
  std::filesystem::create_directories(unpacked);
  std::filesystem::create_directory_symlink(outside, unpacked + "/elsewhere");
  server.ServeBytes("/dx.7z", Make7z({{"d3dx9_43.dll", "MZ"}, {"sub/more.dll", "MZ more"}}));
  AddPackage(state.directXPackages, "DirectX", server.Url("/dx.7z"));
  int32_t counter = 0;
  RepairDirectX(&state, counter);
  EXPECT_EQ(Contents(In(system32, u"d3dx9_43.dll")), "MZ");
  EXPECT_FALSE(Exists(TempPath(u"DirectXRedist")));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));
}

TEST_F(ArchiveRepair, TwoArchivesShareTheTempNameUnlessAFailedUnpackLeftTheFirst) {
  server.ServeBytes("/a.7z", Make7z({{"a.dll", "MZ a"}}));
  server.ServeBytes("/b.7z", Make7z({{"b.dll", "MZ b"}}));
  // Keyed by URL: the broken one comes first.
  server.ServeBytes("/0-broken.7z", "not 7z");
  AddPackage(state.downlevelPackages, "A", server.Url("/a.7z"));
  AddPackage(state.downlevelPackages, "B", server.Url("/b.7z"));
  int32_t counter = 0;
  RepairDownlevel(&state, state.downlevelPackages, counter);
  std::vector<std::u16string> archives;
  for (const Seen& s : window.Handled()) {
    if (s.message == MSG_DOWNLOAD_ITEM) archives.push_back(s.localPath);
  }
  EXPECT_EQ(archives, (std::vector<std::u16string>{TempPath(u"Downlevel.7z"), TempPath(u"Downlevel.7z")}));

  state.downlevelPackages.Clear();
  AddPackage(state.downlevelPackages, "Broken", server.Url("/0-broken.7z"));
  AddPackage(state.downlevelPackages, "Fine", server.Url("/a.7z"));
  RepairDownlevel(&state, state.downlevelPackages, counter);
  archives.clear();
  for (const Seen& s : window.Handled()) {
    if (s.message == MSG_DOWNLOAD_ITEM) archives.push_back(s.localPath);
  }
  ASSERT_EQ(archives.size(), 4u);
  EXPECT_EQ(archives[2], TempPath(u"Downlevel.7z"));
  EXPECT_EQ(archives[3], TempPath(u"Downlevel (2).7z"));
  EXPECT_EQ(Contents(In(system32, u"a.dll")), "MZ a");
}

TEST_F(ArchiveRepair, AStopBetweenFilesFinishesTheCurrentOneAndLeavesTheRestWritable) {
  server.ServeBytes("/three.7z", Make7z({{"f1.dll", "MZ 1"}, {"f2.dll", "MZ 2"}, {"f3.dll", "MZ 3"}}));
  ScanItem* item = AddPackage(state.downlevelPackages, "Three", server.Url("/three.7z"));
  int repairItems = 0;
  window.onMessage = [&](const Seen& s) {
    if (s.message == MSG_REPAIR_ITEM && ++repairItems == 2) state.stopRequested = 1;
  };
  int32_t counter = 0;
  RepairDownlevel(&state, state.downlevelPackages, counter);
  EXPECT_EQ(counter, 2);
  std::vector<Seen> seen = window.Handled();
  std::vector<std::u16string> names = HandledNames(seen);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.message == MSG_REPAIRED_ROW; }), 2);
  EXPECT_EQ(seen.back().message, MSG_REPAIRED_ROW);
  EXPECT_EQ(seen.back().item, item);
  // The third file stays where it was unpacked; the two handled ones are gone.
  std::set<std::u16string> all = {u"f1.dll", u"f2.dll", u"f3.dll"};
  for (const auto& name : names) all.erase(name);
  ASSERT_EQ(all.size(), 1u);
  const std::u16string left = TempPath(u"Downlevel\\") + *all.begin();
  EXPECT_TRUE(Exists(left));
  for (const auto& name : names) EXPECT_FALSE(Exists(TempPath(u"Downlevel\\") + name));
  EXPECT_FALSE(Exists(In(system32, *all.begin())));
}

TEST_F(ArchiveRepair, ReadOnlyFilesArePlacedWritableSoALaterRepairReplacesThem) {
  for (const char* version : {"MZ version 1", "MZ version 2, longer"}) {
    SCOPED_TRACE(version);
    std::string folder = scratch.Path() + "/ro-" + std::to_string(std::string(version).size());
    std::filesystem::create_directories(folder);
    {
      std::ofstream out(folder + "/locked.dll", std::ios::binary);
      out << version;
    }
    {
      std::ofstream out(folder + "/stays.dll", std::ios::binary);
      out << version;
    }
    chmod((folder + "/locked.dll").c_str(), 0444);
    chmod((folder + "/stays.dll").c_str(), 0444);
    server.ServeBytes("/ro.7z", PackFolder(folder));
    state.downlevelPackages.Clear();
    AddPackage(state.downlevelPackages, "Read-only", server.Url("/ro.7z"));
    // The second file is never reached: the step is stopped after the first.
    int repairItems = 0;
    window.onMessage = [&](const Seen& s) {
      if (s.message == MSG_REPAIR_ITEM && ++repairItems == 1) state.stopRequested = 1;
    };
    state.stopRequested = 0;
    int32_t counter = 0;
    RepairDownlevel(&state, state.downlevelPackages, counter);
    std::vector<std::u16string> names = HandledNames(window.Handled());
    ASSERT_FALSE(names.empty());
    const std::u16string placed = In(system32, names.back());
    EXPECT_EQ(Contents(placed), version);
    EXPECT_FALSE(ReadOnly(placed));
    const std::u16string left = TempPath(u"Downlevel\\") + (names.back() == u"locked.dll" ? u"stays.dll" : u"locked.dll");
    EXPECT_TRUE(Exists(left));
    EXPECT_FALSE(ReadOnly(left));
  }
}

TEST_F(ArchiveRepair, ADestinationInUseFailsThatFileAndTheOthersArePlaced) {
  prefix.WriteFile("drive_c/windows/system32/busy.dll", "MZ old busy");
  HANDLE busy = CreateFileW(u"C:\\Windows\\System32\\busy.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  server.ServeBytes("/busy.7z", Make7z({{"busy.dll", "MZ new busy"}, {"free.dll", "MZ free"}}));
  ScanItem* item = AddPackage(state.directXPackages, "DirectX", server.Url("/busy.7z"));
  std::vector<std::pair<std::u16string, int32_t>> outcomes;
  window.onMessage = [&](const Seen& s) {
    if (s.message == MSG_REPAIRED_ROW) outcomes.emplace_back(s.localPath, s.status);
  };
  int32_t counter = 0;
  RepairDirectX(&state, counter);
  CloseHandle(busy);
  window.Sync();
  EXPECT_EQ(Contents(In(system32, u"busy.dll")), "MZ old busy");
  EXPECT_EQ(Contents(In(system32, u"free.dll")), "MZ free");
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& [path, status] : outcomes) {
    EXPECT_EQ(status, path == In(system32, u"busy.dll") ? 0 : 1) << Host(path);
  }
  EXPECT_FALSE(Exists(In(system32, u"~vexilor-placing.tmp")));
  EXPECT_FALSE(Exists(TempPath(u"DirectXRedist")));
  EXPECT_EQ(item->displayText[0], u'\0');
}

TEST_F(ArchiveRepair, AStagingFileLeftByAKilledRepairDoesNotBlockTheNextOne) {
  prefix.WriteFile("drive_c/windows/system32/~vexilor-placing.tmp", "MZ half a dl");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Windows\\System32\\~vexilor-placing.tmp", FILE_ATTRIBUTE_READONLY));
  prefix.WriteFile("drive_c/windows/system32/d3dx9_43.dll", "MZ old");
  server.ServeBytes("/dx.7z", Make7z({{"d3dx9_43.dll", "MZ new whole"}}));
  AddPackage(state.directXPackages, "DirectX", server.Url("/dx.7z"));
  int32_t counter = 0;
  RepairDirectX(&state, counter);
  EXPECT_EQ(Contents(In(system32, u"d3dx9_43.dll")), "MZ new whole");
  EXPECT_FALSE(Exists(In(system32, u"~vexilor-placing.tmp")));
}

TEST_F(ArchiveRepair, ANameTooLongForTheDestinationOrTheCommandPlacesAndRunsNothing) {
  // System32 takes 20 characters with its backslash, so a destination fits
  // up to a name of 239; the registration command adds 25 characters
  // around the destination, so it fits up to a name of 214.
  struct Case {
    size_t nameLength;
    bool placed;
  };
  const Case cases[] = {{200, true}, {214, true}, {215, false}, {239, false}, {240, false}};
  size_t registrations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    std::string name = std::string(c.nameLength - 4, 'n') + ".dll";
    server.ServeBytes("/long.7z", Make7z({{name, "MZ long"}}));
    state.directXPackages.Clear();
    ScanItem* item = AddPackage(state.directXPackages, "DirectX", server.Url("/long.7z"));
    size_t before = window.Handled().size();
    int32_t counter = 0;
    RepairDirectX(&state, counter);
    std::vector<Seen> seen = window.Handled();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    const std::u16string wideName = Wide(name);
    const std::u16string destination = c.placed ? In(system32, wideName) : u"";
    ExpectMessages(seen,
                   {{MSG_DOWNLOAD_ITEM, 0, 0, u"DirectX", TempPath(u"DirectXRedist.7z")},
                    {MSG_REPAIR_ITEM, 0, 0, wideName, destination},
                    {MSG_REPAIRED_ROW, c.placed ? 1 : 0, 0, c.placed ? u"" : wideName, destination}},
                   item);
    EXPECT_EQ(Exists(In(system32, wideName)), c.placed);
    if (c.placed) {
      EXPECT_TRUE(WaitForStarted(++registrations));
    } else {
      EXPECT_EQ(StartedProcesses().size(), registrations);
    }
    // Nothing under a cut name either.
    for (const auto& entry : std::filesystem::directory_iterator(prefix.HostPath("windows/system32"))) {
      std::string found = entry.path().filename().string();
      if (found.size() > 100 && !c.placed) ADD_FAILURE() << "left " << found.size() << " characters' name";
      if (found.size() > 100) std::filesystem::remove(entry.path());
    }
  }
}

TEST_F(ArchiveRepair, AnArchiveUrlThatFillsItsWholeFieldIsNeverFetched) {
  std::string url = server.Url("/");
  url += std::string(kScanTextChars - 1 - url.size() - 3, 'a') + ".7z";
  ASSERT_EQ(url.size(), kScanTextChars - 1);
  const std::string path = url.substr(server.Origin().size());
  server.ServeBytes(path, Make7z({{"d3dx9_43.dll", "MZ"}}));
  ScanItem* item = AddPackage(state.directXPackages, "DirectX", url);
  int32_t counter = 0;
  EXPECT_EQ(RepairDirectX(&state, counter), 0);
  EXPECT_EQ(server.Requests(path), 0u);
  EXPECT_FALSE(Exists(In(system32, u"d3dx9_43.dll")));
  ExpectMessages(window.Handled(), {{MSG_DOWNLOAD_ITEM, 0, 0, u"DirectX", TempPath(u"DirectXRedist.7z")}}, item);
}

TEST_F(ArchiveRepair, WithoutATempPathTheRecordIsReportedAsFailed) {
  CopyWideField(state.tempDir, u"C:\\users\\nobody-here\\Temp\\");
  server.ServeBytes("/dx.7z", Make7z({{"d3dx9_43.dll", "MZ"}}));
  ScanItem* item = AddPackage(state.directXPackages, "DirectX", server.Url("/dx.7z"));
  item->index = 9;
  int32_t counter = 6;
  EXPECT_EQ(RepairDirectX(&state, counter), 0);
  EXPECT_EQ(counter, 7);
  ExpectMessages(window.Handled(),
                 {{MSG_DOWNLOAD_ITEM, 0, 9, u"DirectX", u""}, {MSG_REPAIRED_ROW, 0, 6, u"DirectX", u""}}, item);
  EXPECT_EQ(server.Requests("/dx.7z"), 0u);
}

}  // namespace
