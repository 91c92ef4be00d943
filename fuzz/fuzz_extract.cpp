// ExtractArchiveTo on arbitrary bytes saved as C:\in\fuzz.7z of a private
// prefix. Whatever the archive holds, the current directory must come back
// and nothing may appear outside the extraction folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/extract.h"
#include "win32/machine.h"

namespace {

namespace fs = std::filesystem;

struct Prefix {
  std::string root;
  Prefix() {
    root = (fs::temp_directory_path() / "vx-fuzz-extract-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) abort();
    fs::create_directories(root + "/drive_c/windows");
    fs::create_directories(root + "/drive_c/in");
    fs::create_directories(root + "/dosdevices");
    fs::create_directory_symlink("../drive_c", root + "/dosdevices/c:");
    fs::create_directory_symlink("/", root + "/dosdevices/z:");
    setenv("WINEPREFIX", root.c_str(), 1);
    vx::win32::ResetMachine();
    // The fuzzer's own folder stays the current directory: libFuzzer
    // reads and writes its corpus by relative paths.
    WCHAR buffer[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, buffer);
    current = buffer;
  }
  std::u16string current;
  ~Prefix() { fs::remove_all(root); }
};

// Everything in the prefix other than the extraction folder stays as made.
size_t CountOutside(const std::string& root) {
  size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == root + "/drive_c/out") {
      it.disable_recursion_pending();
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Prefix prefix;
  static const size_t expectedOutside = CountOutside(prefix.root) + 1;  // + fuzz.7z
  {
    std::ofstream out(prefix.root + "/drive_c/in/fuzz.7z", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ExtractArchiveTo(u"C:\\in\\fuzz.7z", u"C:\\out");
  WCHAR current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  if (std::u16string(current) != prefix.current) __builtin_trap();
  if (CountOutside(prefix.root) != expectedOutside) __builtin_trap();
  fs::remove_all(prefix.root + "/drive_c/out");
  return 0;
}
