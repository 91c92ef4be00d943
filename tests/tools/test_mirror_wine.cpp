// A mirror that vexilor-mirror built repairs a real Wine prefix: a DirectX
// package made of gcab cabinets holding a mingw-built DLL named d3dx9_43.dll
// goes through the tool, the tree it writes is served as it is by a local
// HTTPS server (VEXILOR_MIRROR), and the window's one-click repair fills the
// row that the shipped DirectX catalog entry describes.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app_fixture.h"
#include "catalog/Mirror.h"
#include "mirror_tool_support.h"
#include "net/test_server.h"
#include "report/Messages.h"
#include "repair/RuntimeRepair.h"
#include "scan_fixture.h"
#include "win32/machine.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDll = "d3dx9_43.dll";

// The shipped catalog's entry for the DLL's 64-bit row, with its mirror
// address as the program is built with it; empty when the catalog has none.
std::string ShippedEntry(const std::string& dll) {
  std::string catalog = ReadBytes(VX_DIRECTX_CATALOG);
  size_t path = catalog.find("<FILEPATH>X:\\Windows\\System32\\" + dll + "</FILEPATH>");
  if (path == std::string::npos) return "";
  size_t begin = catalog.rfind("<IMAGE ", path);
  size_t end = catalog.find("</IMAGE>", path);
  if (begin == std::string::npos || end == std::string::npos) return "";
  std::string entry = catalog.substr(begin, end + 8 - begin) + "\n";
  const std::string placeholder = "@MIRROR@";
  for (size_t at = entry.find(placeholder); at != std::string::npos; at = entry.find(placeholder, at))
    entry.replace(at, placeholder.size(), BuiltInMirrorBase());
  return entry;
}

// The shared prefix's own copy of a file, put back however the test ends.
class KeptFile {
 public:
  KeptFile(fs::path file, const fs::path& keep) : file_(std::move(file)), keep_(keep / "kept") {
    if (fs::exists(file_)) {
      fs::copy_file(file_, keep_, fs::copy_options::overwrite_existing);
      kept_ = true;
    }
  }
  ~KeptFile() {
    std::error_code ignored;
    fs::remove(file_, ignored);
    if (kept_) fs::copy_file(keep_, file_, ignored);
  }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

 private:
  fs::path file_, keep_;
  bool kept_ = false;
};

class MirrorWineRepair : public WinePrefixTest {
 protected:
  void SetUp() override {
    WinePrefixTest::SetUp();
    if (HasFatalFailure()) return;
    Workers().libraryRepair = RepairRuntimeLibraries;
    TrustCa(TestPki::Get().caFile, CaThrough::kEnvironment);
    UseMirror(server.Origin() + "/mirror");
  }

  // Builds the mirror from a package whose one inner cabinet holds dll and
  // serves every file of the tree under /mirror.
  void BuildAndServeMirror(const std::string& dll) {
    fs::path root = work.Path();
    fs::path inner = root / "cabinets", outer = root / "package";
    ToolRun cab = MakeCab(inner, {"Jun2010_d3dx9_43_x64.cab", {{kDll, dll}}}, root);
    ASSERT_EQ(cab.status, 0) << cab.err;
    cab = MakeCab(outer, {"directx_Jun2010_redist.cab", {{"Jun2010_d3dx9_43_x64.cab",
                                                            ReadBytes(inner / "Jun2010_d3dx9_43_x64.cab")}}},
                  root);
    ASSERT_EQ(cab.status, 0) << cab.err;

    // The whole manifest: the package fills one of its files, and the run
    // says so by its exit status.
    ToolRun run = RunProgram({VX_MIRROR_TOOL, "--out", "mirror", "--manifest", VX_MIRROR_MANIFEST, "--directx",
                              (outer / "directx_Jun2010_redist.cab").string()},
                             root, root);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    std::map<std::string, std::string> tree = Tree(root / "mirror");
    ASSERT_EQ(tree.size(), 1u) << run.out;
    for (const auto& [path, bytes] : tree) server.ServeBytes("/mirror/" + path, bytes);
    servedArchive = "/mirror/" + tree.begin()->first;
  }

  std::string System32(const std::string& name) const { return winePrefix + "/drive_c/windows/system32/" + name; }

  std::map<std::u16string, RowView> Rows() {
    std::map<std::u16string, RowView> rows;
    for (const RowView& row : ScanRows(this, Find<CListUI>(u"listScan", DUI_CTR_LIST), win->PaintManager()))
      rows[row.path] = row;
    return rows;
  }

  TempDir work;
  TestServer server{Tls::kTrusted};
  std::string servedArchive;
};

TEST_F(MirrorWineRepair, TheBuiltMirrorRepairsAMissingDirectXDllThroughOneClick) {
  std::string entry = ShippedEntry(kDll);
  ASSERT_FALSE(entry.empty()) << "the DirectX catalog has no System32 row for " << kDll;
  LoadDocument(u"DirectX9.h", CatalogText({entry}));

  // Tagged so that the bytes placed can only have come from this cabinet.
  std::string dll = ReadBytes(VX_FIXTURE_DLL_X64) + std::string(1, '\0') + "built mirror";
  BuildAndServeMirror(dll);

  KeptFile kept(System32(kDll), work.Path());
  fs::remove(System32(kDll));

  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 1, 60000));
  std::map<std::u16string, RowView> before = Rows();
  ASSERT_EQ(before.size(), 1u);
  const RowView& row = before.begin()->second;
  EXPECT_EQ(row.path, u"DirectX d3dx9_43.dll (64-bit)");
  EXPECT_EQ(row.state, u"缺失");
  EXPECT_TRUE(row.ticked);

  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_REPAIR_END, 1, 120000));

  EXPECT_EQ(server.Requests(servedArchive), 1u);
  EXPECT_TRUE(ReadBytes(System32(kDll)) == dll) << "System32 does not hold the cabinet's DLL";
  std::map<std::u16string, RowView> after = Rows();
  EXPECT_EQ(after[u"C:\\Windows\\System32\\d3dx9_43.dll"].state, u"完整");
}

}  // namespace
}  // namespace vx::test
