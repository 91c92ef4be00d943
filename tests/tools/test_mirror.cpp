// vexilor-mirror run as a program: a DirectX package made of gcab cabinets
// (plain and behind self-extracting stubs), a folder of DLLs and a
// Windows-like tree go in; the mirror tree, each archive unpacked by the
// program's own extraction and the remote list written are checked.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/extract.h"
#include "catalog/Catalog.h"
#include "mirror_tool_support.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(path, bytes)) << path; }

// Files by path with a short stand-in for their bytes, so that a failure
// shows which files differ rather than pages of binary.
std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> digests;
  for (const auto& [path, bytes] : files) {
    digests[path] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return digests;
}

std::vector<std::string> ManifestPaths(const std::string& text) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line[0] != '#') paths.push_back(line);
    start = end + 1;
  }
  return paths;
}

// The fixture DLLs: one 64-bit and one 32-bit image, each copy made
// distinct by a tag after the image so that a DLL in the wrong archive shows.
std::string Dll64(const std::string& tag) { return ReadBytes(VX_FIXTURE_DLL_X64) + std::string(1, '\0') + tag; }
std::string Dll86(const std::string& tag) { return ReadBytes(VX_FIXTURE_DLL_X86) + std::string(1, '\0') + tag; }

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.Path();
    manifestText_ = ReadBytes(VX_MIRROR_MANIFEST);
    manifestPaths_ = ManifestPaths(manifestText_);
    ASSERT_FALSE(manifestPaths_.empty());
  }

  fs::path Path(const std::string& relative) const { return fs::path(root_) / relative; }

  void MakeCab(const fs::path& folder, const Cabinet& cabinet) {
    ToolRun run = vx::test::MakeCab(folder, cabinet, root_);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The package's inner cabinets, what a real one holds in kind: one
  // cabinet per library and architecture, cabinets with several DLLs, an
  // older and a newer cabinet with the same DLL (listed newest first, so
  // that the order cannot be what picks), and a cabinet without an
  // architecture in its name.
  std::vector<Cabinet> InnerCabinets() const {
    return {
        {"Jun2010_d3dx9_43_x64.cab", {{"d3dx9_43.dll", Dll64("d3dx9_43 x64")}}},
        {"Jun2010_d3dx9_43_x86.cab", {{"d3dx9_43.dll", Dll86("d3dx9_43 x86")}}},
        {"Jun2010_XAudio_x64.cab", {{"XAudio2_7.dll", Dll64("xaudio2_7 x64")}, {"xactengine3_7.dll", Dll64("xact x64")}}},
        {"Jun2010_xinput_x64.cab", {{"xinput1_3.dll", Dll64("xinput new")}}},
        {"Aug2009_xinput_x64.cab", {{"xinput1_3.dll", Dll64("xinput old")}}},
        {"dxupdate.cab", {{"dsetup.dll", Dll86("setup")}}},
    };
  }

  // The package as the outer cabinet (with the setup program beside the
  // cabinets), after a stub of stubSize bytes beginning with "MZ" when
  // stubSize is not 0; or as the folder of cabinets when asFolder.
  fs::path MakePackage(const std::string& name, size_t stubSize, bool asFolder = false) {
    fs::path cabinets = Path(name + ".cabinets");
    std::vector<CabFile> outer;
    for (const Cabinet& cabinet : InnerCabinets()) {
      MakeCab(cabinets, cabinet);
      outer.push_back({cabinet.name, ReadBytes(cabinets / cabinet.name)});
    }
    if (asFolder) return cabinets;
    outer.push_back({"DXSETUP.exe", Dll86("dxsetup")});
    MakeCab(Path("outer"), {"outer.cab", outer});
    std::string bytes = ReadBytes(Path("outer/outer.cab"));
    if (stubSize > 0) {
      // The stub carries a cabinet signature of its own, as an extractor's
      // code may: a header that looks right with nothing behind it.
      std::string stub = "MZ" + std::string(stubSize - 2, '\x90');
      std::string decoy = "MSCF" + std::string(4, '\0') + std::string("\x00\x01\x00\x00", 4) + std::string(12, '\0') +
                          std::string("\x03\x01", 2) + std::string(10, '\x90');
      stub.replace(stub.size() / 2, decoy.size(), decoy);
      bytes = stub + bytes;
    }
    WriteBytes(Path(name), bytes);
    return Path(name);
  }

  fs::path MakeDllFolder() {
    WriteBytes(Path("dlls/x64/api-ms-win-crt-conio-l1-1-0.dll"), Dll64("conio x64"));
    WriteBytes(Path("dlls/x86/api-ms-win-crt-conio-l1-1-0.dll"), Dll86("conio x86"));
    // The 32-bit DLL where the 64-bit one belongs must not be served.
    WriteBytes(Path("dlls/x64/api-ms-win-crt-heap-l1-1-0.dll"), Dll86("heap x86"));
    WriteBytes(Path("dlls/x86/MSVCR71.DLL"), Dll86("msvcr71"));
    return Path("dlls");
  }

  // A mounted Windows partition: the Windows folder below its root, names
  // in the letter case Windows gives them.
  fs::path MakeWindows() {
    WriteBytes(Path("partition/Windows/System32/kernel32.dll"), Dll64("kernel32 x64"));
    WriteBytes(Path("partition/Windows/System32/KernelBase.dll"), Dll64("kernelbase x64"));
    WriteBytes(Path("partition/Windows/System32/drivers/ntfs.sys"), Dll64("ntfs x64"));
    WriteBytes(Path("partition/Windows/SysWOW64/kernel32.dll"), Dll86("kernel32 x86"));
    return Path("partition");
  }

  ToolRun Mirror(std::vector<std::string> args) {
    args.insert(args.begin(), VX_MIRROR_TOOL);
    return RunProgram(args, root_, root_);
  }

  // What each file of the mirror must hold, for the inputs above: the DLL an
  // archive must unpack to, or a system file's bytes.
  struct Expected {
    std::string dll;  // empty for a file served as it is
    std::string bytes;
  };
  std::map<std::string, Expected> Covered() const {
    return {
        {"directx/x64/d3dx9_43.7z", {"d3dx9_43.dll", Dll64("d3dx9_43 x64")}},
        {"directx/x86/d3dx9_43.7z", {"d3dx9_43.dll", Dll86("d3dx9_43 x86")}},
        {"directx/x64/xaudio2_7.7z", {"xaudio2_7.dll", Dll64("xaudio2_7 x64")}},
        {"directx/x64/xactengine3_7.7z", {"xactengine3_7.dll", Dll64("xact x64")}},
        {"directx/x64/xinput1_3.7z", {"xinput1_3.dll", Dll64("xinput new")}},
        {"downlevel/x64/api-ms-win-crt-conio-l1-1-0.7z", {"api-ms-win-crt-conio-l1-1-0.dll", Dll64("conio x64")}},
        {"downlevel/x86/api-ms-win-crt-conio-l1-1-0.7z", {"api-ms-win-crt-conio-l1-1-0.dll", Dll86("conio x86")}},
        {"vc2003/msvcr71.7z", {"msvcr71.dll", Dll86("msvcr71")}},
        {"system/win10/x64/kernel32.dll", {"", Dll64("kernel32 x64")}},
        {"system/win10/x64/kernelbase.dll", {"", Dll64("kernelbase x64")}},
        {"system/win10/x64/drivers/ntfs.sys", {"", Dll64("ntfs x64")}},
        {"system/win10/x86/kernel32.dll", {"", Dll86("kernel32 x86")}},
    };
  }

  // Unpacks archive with the program's extraction in a prefix of its own and
  // returns what came out.
  std::map<std::string, std::string> Unpack(const std::string& archive) {
    PrefixFixture prefix;
    prefix.WriteFile("drive_c/check/a.7z", archive);
    EXPECT_EQ(ExtractArchive(u"C:\\check\\a.7z"), 1);
    return Tree(prefix.HostPath("check/a"));
  }

  TempDir temp_;
  fs::path root_;
  std::string manifestText_;
  std::vector<std::string> manifestPaths_;
};

TEST_F(MirrorTest, FillsWhatTheInputsCoverAndListsTheRestWithTheReason) {
  std::set<std::string> manifest(manifestPaths_.begin(), manifestPaths_.end());
  for (const auto& [path, expected] : Covered()) ASSERT_TRUE(manifest.count(path)) << path << " left the catalog";
  ASSERT_TRUE(manifest.count("lists/win10.xml"));

  fs::path package = MakePackage("directx_Jun2010_redist.exe", 30000);
  ToolRun run = Mirror({"--out", "mirror", "--manifest", VX_MIRROR_MANIFEST, "--directx", package.string(), "--dlls",
                    MakeDllFolder().string(), "--windows", "win10=" + MakeWindows().string()});
  ASSERT_EQ(run.status, 1) << run.out << run.err;

  std::map<std::string, std::string> tree = Tree(Path("mirror"));
  std::set<std::string> written;
  for (const auto& [path, bytes] : tree) written.insert(path);
  std::set<std::string> expectedPaths = {"lists/win10.xml"};
  for (const auto& [path, expected] : Covered()) expectedPaths.insert(path);
  EXPECT_EQ(written, expectedPaths);

  for (const auto& [path, expected] : Covered()) {
    if (expected.dll.empty()) {
      EXPECT_TRUE(tree[path] == expected.bytes) << path;
    } else {
      std::map<std::string, std::string> unpacked = Unpack(tree[path]);
      EXPECT_EQ(Digests(unpacked), Digests({{expected.dll, expected.bytes}})) << path;
    }
  }

  // Everything of the manifest that the inputs do not cover is named, once.
  size_t notFilled = run.out.find("Not filled");
  ASSERT_NE(notFilled, std::string::npos) << run.out;
  std::string listing = run.out.substr(notFilled);
  for (const std::string& path : manifestPaths_) {
    bool named = listing.find("    " + path + "\n") != std::string::npos;
    EXPECT_EQ(named, !expectedPaths.count(path)) << path;
  }
  EXPECT_NE(listing.find("api-ms-win-crt-heap-l1-1-0.dll is a 32-bit (x86) image, not a 64-bit (x64) one"),
            std::string::npos)
      << listing;
  EXPECT_NE(run.out.find("xinput1_3.dll (x64) differs in Aug2009_xinput_x64.cab and Jun2010_xinput_x64.cab"),
            std::string::npos)
      << run.out;

  // The remote list names exactly the system files that went in, in the
  // stored form the program parses, under the manifest's address.
  std::string base = "https://mirror.vexilor.org/runtime/";
  size_t header = manifestText_.find("relative to ");
  ASSERT_NE(header, std::string::npos);
  base = manifestText_.substr(header + 12, manifestText_.find('\n', header) - header - 12);
  TiXmlDocument list;
  const std::string& stored = tree["lists/win10.xml"];
  ASSERT_TRUE(ParseCatalogBuffer(&list, stored.data(), static_cast<int32_t>(stored.size())));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const TiXmlElement* e = FirstCatalogEntry(&list); e; e = NextCatalogEntry(e)) {
    ASSERT_TRUE(CatalogEntryHasIndex(e));
    entries.emplace_back(CatalogValue(e, "FILEPATH"), CatalogValue(e, "DOWNLOAD"));
  }
  std::vector<std::pair<std::string, std::string>> wanted = {
      {"X:\\Windows\\System32\\drivers\\ntfs.sys", base + "system/win10/x64/drivers/ntfs.sys"},
      {"X:\\Windows\\System32\\kernel32.dll", base + "system/win10/x64/kernel32.dll"},
      {"X:\\Windows\\System32\\kernelbase.dll", base + "system/win10/x64/kernelbase.dll"},
      {"X:\\Windows\\SysWOW64\\kernel32.dll", base + "system/win10/x86/kernel32.dll"},
  };
  EXPECT_EQ(entries, wanted);
}

TEST_F(MirrorTest, RunningAgainChangesNothingAndAFreshRunGivesTheSameBytes) {
  std::vector<std::string> inputs = {"--manifest", VX_MIRROR_MANIFEST,
                                     "--directx", MakePackage("redist.exe", 30000).string(),
                                     "--dlls", MakeDllFolder().string(),
                                     "--windows", "win10=" + MakeWindows().string(),
                                     "--base", "http://127.0.0.1:8000/"};
  auto withOut = [&](const std::string& out) {
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
  };
  ASSERT_EQ(Mirror(withOut("first")).status, 1);
  std::map<std::string, std::string> first = Tree(Path("first"));
  std::map<fs::path, fs::file_time_type> times;
  for (auto& e : fs::recursive_directory_iterator(Path("first"))) times[e.path()] = e.last_write_time();

  ToolRun again = Mirror(withOut("first"));
  ASSERT_EQ(again.status, 1);
  EXPECT_EQ(again.out.find("wrote "), std::string::npos) << again.out;
  EXPECT_EQ(Digests(Tree(Path("first"))), Digests(first));
  for (auto& e : fs::recursive_directory_iterator(Path("first"))) EXPECT_EQ(e.last_write_time(), times[e.path()]) << e.path();

  ASSERT_EQ(Mirror(withOut("second")).status, 1);
  EXPECT_EQ(Digests(Tree(Path("second"))), Digests(first));
  EXPECT_NE(first["lists/win10.xml"].size(), 0u);
}

// The package as Microsoft ships it is a program with the cabinet behind
// it; a stub longer than the reader looks past is found too, and the
// unpacked folder of cabinets serves as well. All give the same archives.
TEST_F(MirrorTest, EveryShapeOfThePackageGivesTheSameArchives) {
  struct Shape {
    const char* name;
    size_t stub;
    bool folder;
  } shapes[] = {
      {"plain.cab", 0, false},
      {"short-stub.exe", 20000, false},
      {"long-stub.exe", 300000, false},
      {"unpacked", 0, true},
  };
  std::map<std::string, std::string> reference;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    fs::path package = MakePackage(shape.name, shape.stub, shape.folder);
    std::string out = std::string("mirror-") + shape.name;
    ToolRun run = Mirror({"--out", out, "--manifest", VX_MIRROR_MANIFEST, "--directx", package.string()});
    ASSERT_EQ(run.status, 1) << run.err;
    std::map<std::string, std::string> tree = Tree(Path(out));
    EXPECT_EQ(tree.size(), 5u);
    if (reference.empty()) reference = tree;
    EXPECT_EQ(Digests(tree), Digests(reference));
  }
}

TEST_F(MirrorTest, AManifestTheInputsCoverWhollyEndsWithSuccess) {
  std::string manifest = "# Files the download mirror holds, relative to http://127.0.0.1:8000/m/\n";
  manifest += "directx/x64/d3dx9_43.7z\nvc2003/msvcr71.7z\nsystem/win10/x86/kernel32.dll\nlists/win10.xml\n";
  WriteBytes(Path("small-manifest.txt"), manifest);
  ToolRun run = Mirror({"--out", "mirror", "--manifest", Path("small-manifest.txt").string(), "--directx",
                    MakePackage("redist.exe", 0).string(), "--dlls", MakeDllFolder().string(), "--windows",
                    "win10=" + MakeWindows().string() + "/Windows"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Not filled"), std::string::npos) << run.out;
  std::map<std::string, std::string> tree = Tree(Path("mirror"));
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_NE(tree["lists/win10.xml"].size(), 0u);
}

TEST_F(MirrorTest, AFileThatCannotBeWrittenFailsTheRunAndIsNotCountedAsFilled) {
  WriteBytes(Path("small-manifest.txt"), "# Files the download mirror holds, relative to http://127.0.0.1:8000/m/\n"
                                         "directx/x64/d3dx9_43.7z\nvc2003/msvcr71.7z\n");
  // A file where the mirror needs its directx folder.
  WriteBytes(Path("mirror/directx"), "in the way");
  ToolRun run = Mirror({"--out", "mirror", "--manifest", Path("small-manifest.txt").string(), "--directx",
                        MakePackage("redist.exe", 0).string(), "--dlls", MakeDllFolder().string()});
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_NE(run.err.find("directx/x64/d3dx9_43.7z: cannot make the folder"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("1 of 2 files of the manifest are in the mirror"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_regular_file(Path("mirror/vc2003/msvcr71.7z")));
}

TEST_F(MirrorTest, BadInputsStopBeforeAnythingIsWrittenWithTheirReason) {
  std::string dlls = MakeDllFolder().string();
  std::string windows = MakeWindows().string();
  WriteBytes(Path("notes.txt"), "not a cabinet\n");
  WriteBytes(Path("escaping-manifest.txt"), "directx/x64/../../../etc/passwd\n");
  WriteBytes(Path("empty-manifest.txt"), "# nothing\n");
  fs::create_directories(Path("empty-folder"));
  WriteBytes(Path("a-file"), "x");
  std::string manifest = VX_MIRROR_MANIFEST;

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--manifest", manifest}, 2, "--out DIR is required"},
      {{"--out", "m", "--frobnicate", "x"}, 2, "unknown option --frobnicate"},
      {{"--out", "m", "--windows", "win10"}, 2, "--windows takes NAME=DIR"},
      {{"--out", "m", "--windows", "win10=" + windows, "--windows", "win10=" + windows}, 2, "given twice"},
      {{"--out", "m", "--directx"}, 2, "--directx needs a value"},
      {{"--out", "m", "--manifest", Path("missing.txt").string()}, 3, "missing.txt"},
      {{"--out", "m", "--manifest", Path("escaping-manifest.txt").string()}, 3, "is not a path below the mirror"},
      {{"--out", "m", "--manifest", Path("empty-manifest.txt").string()}, 3, "lists no files"},
      {{"--out", "m", "--manifest", manifest, "--directx", Path("notes.txt").string()}, 3, "not a cabinet"},
      {{"--out", "m", "--manifest", manifest, "--directx", Path("missing.exe").string()}, 3, "missing.exe"},
      {{"--out", "m", "--manifest", manifest, "--directx", Path("empty-folder").string()}, 3, "no cabinet"},
      {{"--out", "m", "--manifest", manifest, "--dlls", Path("empty-folder").string()}, 3, "neither an x64 nor an x86"},
      {{"--out", "m", "--manifest", manifest, "--windows", "win10=" + Path("empty-folder").string()}, 3,
       "no System32"},
      {{"--out", "m", "--manifest", manifest, "--windows", "win99=" + windows}, 3, "no list of that name"},
      {{"--out", Path("a-file/m").string(), "--manifest", manifest, "--dlls", dlls}, 4, "cannot make the folder"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ToolRun run = Mirror(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("m")));
  }
}

}  // namespace
}  // namespace vx::test
