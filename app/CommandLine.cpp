#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/PrefixCheck.h"
#include "app/ScanRows.h"
#include "catalog/Catalog.h"
#include "scan/RuntimeScan.h"
#include "sys/text.h"
#include "win32/machine.h"
#include "win32/strings.h"

namespace {

const char kHelp[] =
    "Usage: vexilor             open the window\n"
    "       vexilor --scan [--json]\n"
    "       vexilor --help\n"
    "\n"
    "Vexilor finds the runtime libraries a Wine prefix lacks and puts them back.\n"
    "The prefix is the folder named by WINEPREFIX, or ~/.wine when it is unset.\n"
    "\n"
    "--scan  runs the checks of the first page (运行库修复: Visual C++ runtimes,\n"
    "        .NET, Flash, DirectX 9, the Downlevel API sets, Visual C++ 2003)\n"
    "        without a window and without pausing between rows, and prints one\n"
    "        line per row in the order the window lists them after its scan:\n"
    "        the missing rows first. A line is the word the window shows,\n"
    "        缺失 (missing) or 完整 (present), a tab, then the row's text.\n"
    "        It does not look for a running window and never opens one, so it\n"
    "        can run beside the window and without a display. It only reads\n"
    "        the prefix; nothing is repaired.\n"
    "--json  with --scan: prints the same rows, in the same order, as one JSON\n"
    "        array of objects with the keys\n"
    "          status  \"missing\" or \"present\"\n"
    "          text    what the row shows\n"
    "          path    the local path the row stands for (empty for installers)\n"
    "          url     where the repair downloads it from\n"
    "          kind    \"file\" when the repair puts a DLL in place from an\n"
    "                  archive, \"package\" when it runs an installer\n"
    "--help  prints this text.\n"
    "\n"
    "Exit status of --scan:\n"
    "  0  nothing is missing\n"
    "  1  something is missing\n"
    "  2  WINEPREFIX (or ~/.wine) is not a usable 64-bit Wine prefix: the\n"
    "     folder does not exist, has no system.reg or no dosdevices/c:, or\n"
    "     is a 32-bit prefix; the reason goes to stderr\n"
    "  3  wrong command line, or the program's built-in catalog cannot be read\n"
    "\n"
    "Make a prefix with: wineboot -i   (or WINEPREFIX=/path/to/prefix wineboot -i)\n";

struct Options {
  bool scan = false;
  bool json = false;
  bool help = false;
};

// The options and the flag each sets.
const struct {
  const char* name;
  bool Options::*flag;
} kOptions[] = {
    {"--scan", &Options::scan},
    {"--json", &Options::json},
    {"--help", &Options::help},
    {"-h", &Options::help},
};

// False, with the reason in error, when an argument is not an option.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const auto& option : kOptions) {
      if (std::strcmp(argv[i], option.name) == 0) {
        options.*option.flag = true;
        known = true;
      }
    }
    if (!known) {
      error = std::string("unknown argument: ") + argv[i];
      return false;
    }
  }
  if (options.json && !options.scan && !options.help) {
    error = "--json goes with --scan";
    return false;
  }
  return true;
}

std::string Utf8(const WCHAR* text) { return text ? vx::win32::ToUtf8(text) : std::string(); }

// A catalog URL is narrow text in the ANSI code page.
std::string UrlUtf8(const char* url) {
  std::unique_ptr<WCHAR[]> wide(AnsiToWide(url));
  return Utf8(wide.get());
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string Lines(const std::vector<ScanItem*>& rows, WCHAR systemDrive) {
  std::string out;
  for (ScanItem* item : rows) {
    out += Utf8(RowStateWord(item->status != 0));
    out += '\t';
    out += Utf8(RowText(item, systemDrive));
    out += '\n';
  }
  return out;
}

std::string Json(const std::vector<ScanItem*>& rows, WCHAR systemDrive) {
  std::string out = "[";
  bool first = true;
  for (ScanItem* item : rows) {
    out += first ? "\n  {" : ",\n  {";
    first = false;
    const struct {
      const char* key;
      std::string value;
    } fields[] = {
        {"status", item->status != 0 ? "present" : "missing"},
        {"text", Utf8(RowText(item, systemDrive))},
        {"path", vx::win32::ToUtf8(RowPath(item, systemDrive))},
        {"url", UrlUtf8(item->downloadUrl)},
        {"kind", item->downloadDll[0] ? "file" : "package"},
    };
    bool firstField = true;
    for (const auto& field : fields) {
      out += firstField ? "" : ", ";
      firstField = false;
      AppendJsonString(out, field.key);
      out += ": ";
      AppendJsonString(out, field.value);
    }
    out += '}';
  }
  out += first ? "]\n" : "\n]\n";
  return out;
}

bool WriteAll(FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

int Scan(bool json) {
  using vx::win32::PrefixProblem;
  const PrefixProblem problem = vx::win32::CheckMachinePrefix();
  if (problem != PrefixProblem::kNone) {
    WriteAll(stderr, vx::win32::ToUtf8(NotAPrefixMessage(problem, vx::win32::PrefixRoot())) + "\n");
    return kExitNotAPrefix;
  }
  // A scan without its catalog would find nothing and call that complete.
  if (!HandOverSkinArchive() || !LoadCatalogStore()) {
    WriteAll(stderr, "vexilor: the built-in catalog cannot be read\n");
    return kExitCannotRun;
  }

  WindowState state;
  state.SetSystemDrive(vx::win32::SystemDriveLetter());
  RunRuntimeChecks(&state);
  const std::vector<ScanItem*> rows = ListedAfterScan(state);
  const std::string report = json ? Json(rows, state.systemDrive) : Lines(rows, state.systemDrive);
  if (!WriteAll(stdout, report)) return kExitCannotRun;
  for (const ScanItem* item : rows)
    if (item->status == 0) return kExitSomethingMissing;
  return kExitNothingMissing;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    WriteAll(stderr, "vexilor: " + error + "\nTry 'vexilor --help'.\n");
    return kExitCannotRun;
  }
  if (options.help) return WriteAll(stdout, kHelp) ? kExitNothingMissing : kExitCannotRun;
  return Scan(options.json);
}
