// The command-line scan against the window: the same prefix and the same
// catalog, scanned once by the window in this process and once by the real
// program with --scan, must list the same rows in the same order.
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "run_program.h"
#include "win32/strings.h"
#include "win32/windows.h"

using namespace vx::test;

namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(VX_CATALOG_SOURCES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The JSON report read back by a JSON parser, one line per object: status,
// text, path, url and kind between tabs. A report that is no valid JSON
// array of such objects makes the parser fail.
ProgramRun ParseJsonReport(const std::string& json) {
  TempDir dir;
  std::string file = dir.Path() + "/report.json";
  std::ofstream(file) << json;
  return RunProgram("/usr/bin/python3",
                    {"-c",
                     "import json, sys\n"
                     "rows = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                     "assert isinstance(rows, list)\n"
                     "for r in rows:\n"
                     "    assert sorted(r) == ['kind', 'path', 'status', 'text', 'url'], sorted(r)\n"
                     "    print('\\t'.join(r[k] for k in ('status', 'text', 'path', 'url', 'kind')))\n",
                     file},
                    {{"PYTHONIOENCODING", "utf-8"}});
}

class CommandLine : public AppTest {};

TEST_F(CommandLine, ScanListsTheRowsTheWindowListsInItsOrder) {
  FillPrefixFromCatalog(*prefix, VX_CATALOG_SOURCES, 9);
  // The catalog the program carries, loaded into this process's store.
  for (const WCHAR* name : kCatalogEntryNames) {
    std::string stem = vx::win32::ToUtf8(name);
    stem = stem.substr(0, stem.size() - 2);
    LoadDocument(name, ReadSource(stem + ".xml"));
  }

  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 1, 240000));
  std::vector<RowView> rows = ScanRows(this, Find<CListUI>(u"listScan", DUI_CTR_LIST), win->PaintManager());
  ASSERT_GT(rows.size(), 100u);

  std::vector<std::string> shown;
  size_t missing = 0;
  for (const RowView& row : rows) {
    shown.push_back(vx::win32::ToUtf8(row.state) + "\t" + vx::win32::ToUtf8(row.path));
    missing += row.state == u"缺失";
  }
  ASSERT_GT(missing, 0u);
  ASSERT_LT(missing, rows.size());

  ProgramRun run = RunProgram(VX_VEXILOR, {"--scan"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> printed = SplitLines(run.out);
  ASSERT_EQ(printed.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(printed[i], shown[i]) << "row " << i;

  // The JSON report: the same rows, and what each row stands for.
  ProgramRun json = RunProgram(VX_VEXILOR, {"--scan", "--json"});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  ProgramRun parsed = ParseJsonReport(json.out);
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  std::vector<std::string> objects = SplitLines(parsed.out);
  ASSERT_EQ(objects.size(), shown.size());
  size_t files = 0, packages = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    std::vector<std::string> field;
    std::istringstream in(objects[i]);
    for (std::string part; std::getline(in, part, '\t');) field.push_back(part);
    ASSERT_EQ(field.size(), 5u) << "row " << i << ": " << objects[i];
    EXPECT_EQ(field[0], rows[i].state == u"缺失" ? "missing" : "present") << "row " << i;
    EXPECT_EQ(field[1], vx::win32::ToUtf8(rows[i].path)) << "row " << i;
    EXPECT_EQ(field[3].rfind("https://", 0), 0u) << "row " << i << ": " << field[3];
    if (field[4] == "file") {
      // A DLL put in place from an archive: its path is a real Windows path
      // on the system drive, and the archive is a 7z.
      ++files;
      EXPECT_TRUE(field[2].rfind("C:\\Windows\\System32\\", 0) == 0 || field[2].rfind("C:\\Windows\\SysWOW64\\", 0) == 0)
          << "row " << i << ": " << field[2];
      EXPECT_EQ(field[3].substr(field[3].size() - 3), ".7z") << "row " << i;
    } else {
      ++packages;
      EXPECT_EQ(field[4], "package") << "row " << i;
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(packages, 0u);
}

TEST_F(CommandLine, ScanOfACompletePrefixFindsNothingMissingAndExitsZero) {
  FillPrefixFromCatalog(*prefix, VX_CATALOG_SOURCES, 0);
  ProgramRun run = RunProgram(VX_VEXILOR, {"--scan"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_GT(lines.size(), 100u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("完整\t", 0), 0u) << "row " << i << ": " << lines[i];
}

TEST(CommandLineOptions, HelpAndWrongArgumentsAreAnswered) {
  static const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* inOut;  // text expected on stdout ("" for none)
    const char* inErr;  // text expected on stderr ("" for none)
  } cases[] = {
      {{"--help"}, 0, "--scan", ""},
      {{"-h"}, 0, "--json", ""},
      {{"--scan", "--help"}, 0, "缺失", ""},
      {{"--bogus"}, 3, "", "unknown argument: --bogus"},
      {{"--scan", "extra"}, 3, "", "unknown argument: extra"},
      {{"--json"}, 3, "", "--json goes with --scan"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ProgramRun run = RunProgram(VX_VEXILOR, cases[i].args, {{"WINEPREFIX", "/nonexistent-prefix"}});
    EXPECT_EQ(run.exitCode, cases[i].exitCode) << "case " << i;
    if (*cases[i].inOut) {
      EXPECT_NE(run.out.find(cases[i].inOut), std::string::npos) << "case " << i << ": " << run.out;
    } else {
      EXPECT_EQ(run.out, "") << "case " << i;
    }
    if (*cases[i].inErr) {
      EXPECT_NE(run.err.find(cases[i].inErr), std::string::npos) << "case " << i << ": " << run.err;
    } else {
      EXPECT_EQ(run.err, "") << "case " << i;
    }
  }
  // The help names every exit code the scan gives.
  std::string help = RunProgram(VX_VEXILOR, {"--help"}).out;
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  "})
    EXPECT_NE(help.find(code), std::string::npos) << code;
}

}  // namespace
