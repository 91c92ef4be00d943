#include "tools/mirror/inputs.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <system_error>
#include <tuple>

namespace vx::mirror {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineX86 = 0x014c;

// Endings of files that are Windows images and must match the architecture
// of the folder they are served for.
constexpr const char* kImageEndings[] = {".dll", ".sys", ".exe", ".drv", ".ocx", ".cpl", ".acm", ".ax"};

constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};

// A cabinet header: "MSCF", a reserved zero word, the cabinet's size, and
// format version 1.3 at offset 24.
constexpr size_t kCabinetHeaderSize = 36;

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string BaseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

Reader OpenCabinet(const char* data, size_t size, std::string& error) {
  Reader reader(archive_read_new());
  if (!reader) {
    error = "out of memory";
    return nullptr;
  }
  archive_read_support_format_cab(reader.get());
  if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) {
    const char* why = archive_error_string(reader.get());
    error = why ? why : "cannot be read";
    return nullptr;
  }
  return reader;
}

// Calls take(name, data) for each regular entry whose lower-case name ends
// with `ending`, in the cabinet's order.
bool ReadEntries(archive* reader, std::string_view ending,
                 const std::function<bool(const std::string&, std::string&&, std::string&)>& take, std::string& error) {
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* why = archive_error_string(reader);
      error = why ? why : "damaged";
      return false;
    }
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string name = BaseName(path);
    if (!EndsWith(Lower(name), ending)) continue;
    std::string data;
    if (archive_entry_size_is_set(entry)) data.reserve(static_cast<size_t>(archive_entry_size(entry)));
    char block[64 * 1024];
    for (;;) {
      la_ssize_t got = archive_read_data(reader, block, sizeof block);
      if (got == 0) break;
      if (got < 0) {
        const char* why = archive_error_string(reader);
        error = name + ": " + (why ? why : "damaged");
        return false;
      }
      data.append(block, static_cast<size_t>(got));
    }
    if (!take(name, std::move(data), error)) return false;
  }
}

// Why data is no cabinet whose first entry reads, or empty when it is one:
// a stub may hold the cabinet signature in its own code or data.
std::string CabinetError(const char* data, size_t size) {
  std::string why;
  Reader reader = OpenCabinet(data, size, why);
  if (!reader) return why;
  archive_entry* entry = nullptr;
  if (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) return "";
  const char* error = archive_error_string(reader.get());
  return error ? error : "no entries";
}

// Where the cabinet begins inside a self-extracting program whose stub is
// too long for the reader to look past: the first cabinet header that
// reads as one.
std::optional<size_t> FindCabinet(const std::string& bytes) {
  for (size_t at = bytes.find("MSCF"); at != std::string::npos; at = bytes.find("MSCF", at + 1)) {
    if (at + kCabinetHeaderSize > bytes.size()) break;
    uint32_t size = Le32(bytes, at + 8);
    if (Le32(bytes, at + 4) != 0 || size < kCabinetHeaderSize || size > bytes.size() - at) continue;
    if (bytes[at + 24] != 3 || bytes[at + 25] != 1) continue;
    if (CabinetError(bytes.data() + at, size).empty()) return at;
  }
  return std::nullopt;
}

void AddDll(DirectXContents& contents, Arch arch, const std::string& cabinet, const std::string& name,
            std::string&& bytes) {
  auto key = std::make_pair(arch, Lower(name));
  if (!contents.wanted.empty() && !contents.wanted.count(key)) return;
  PackageDll found{std::move(bytes), cabinet, CabinetDate(cabinet)};
  auto it = contents.dlls.find(key);
  if (it == contents.dlls.end()) {
    contents.dlls.emplace(key, std::move(found));
    return;
  }
  PackageDll& kept = it->second;
  if (kept.bytes == found.bytes) return;
  // Two different copies: the newer cabinet's wins, whatever order the
  // package lists them in.
  bool newer = std::tie(found.cabinetDate, found.cabinet) > std::tie(kept.cabinetDate, kept.cabinet);
  const PackageDll& winner = newer ? found : kept;
  const PackageDll& loser = newer ? kept : found;
  contents.notes.push_back(name + " (" + ArchName(arch) + ") differs in " + loser.cabinet + " and " + winner.cabinet +
                           "; took the one from " + winner.cabinet);
  if (newer) kept = std::move(found);
}

bool ReadInnerCabinet(const std::string& name, const std::string& bytes, DirectXContents& contents,
                      std::string& error) {
  std::optional<Arch> arch = CabinetArch(name);
  if (!arch) {
    contents.notes.push_back("skipped " + name + ": its name gives no architecture");
    return true;
  }
  std::string why;
  Reader reader = OpenCabinet(bytes.data(), bytes.size(), why);
  if (!reader) {
    error = name + ": " + why;
    return false;
  }
  ++contents.cabinets;
  bool read = ReadEntries(
      reader.get(), ".dll",
      [&](const std::string& dll, std::string&& data, std::string&) {
        AddDll(contents, *arch, name, dll, std::move(data));
        return true;
      },
      why);
  if (!read) error = name + ": " + why;
  return read;
}

}  // namespace

const char* ArchName(Arch arch) { return arch == Arch::X64 ? "x64" : "x86"; }

std::optional<Arch> ParseArch(std::string_view name) {
  if (name == "x64") return Arch::X64;
  if (name == "x86") return Arch::X86;
  return std::nullopt;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<uint16_t> ImageMachine(const std::string& bytes) {
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
  uint32_t header = Le32(bytes, 0x3c);
  if (header > bytes.size() || bytes.size() - header < 6) return std::nullopt;
  if (bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
  return Le16(bytes, header + 4);
}

std::string ImageProblem(const std::string& name, const std::string& bytes, Arch arch) {
  std::string lower = Lower(name);
  bool image = std::any_of(std::begin(kImageEndings), std::end(kImageEndings),
                           [&](const char* ending) { return EndsWith(lower, ending); });
  if (!image) return "";
  std::optional<uint16_t> machine = ImageMachine(bytes);
  if (!machine) return name + " is not a Windows image";
  uint16_t wanted = arch == Arch::X64 ? kMachineX64 : kMachineX86;
  if (*machine == wanted) return "";
  std::string is = *machine == kMachineX64   ? "a 64-bit (x64) image"
                   : *machine == kMachineX86 ? "a 32-bit (x86) image"
                                             : "an image for machine " + std::to_string(*machine);
  return name + " is " + is + ", not " + (arch == Arch::X64 ? "a 64-bit (x64) one" : "a 32-bit (x86) one");
}

bool ReadWholeFile(const fs::path& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path.string() + ": read error";
    return false;
  }
  return true;
}

const std::map<std::string, std::string>& CaselessTree::Listing(const fs::path& folder) {
  auto it = listings_.find(folder);
  if (it != listings_.end()) return it->second;
  std::map<std::string, std::string> names;
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    std::string name = entries->path().filename().string();
    // Two names differing only in case cannot both be what Windows sees;
    // the first in byte order stands, as it would on every run.
    auto [at, inserted] = names.emplace(Lower(name), name);
    if (!inserted && name < at->second) at->second = name;
  }
  return listings_.emplace(folder, std::move(names)).first->second;
}

std::optional<fs::path> CaselessTree::Find(const fs::path& base, const std::string& relative) {
  fs::path at = base;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::error_code ec;
    if (fs::exists(at / part, ec)) {
      at /= part;
      continue;
    }
    const auto& names = Listing(at);
    auto found = names.find(Lower(part));
    if (found == names.end()) return std::nullopt;
    at /= found->second;
  }
  return at;
}

std::optional<Arch> CabinetArch(std::string_view cabinetName) {
  std::string lower = Lower(cabinetName);
  if (EndsWith(lower, "_x64.cab")) return Arch::X64;
  if (EndsWith(lower, "_x86.cab")) return Arch::X86;
  return std::nullopt;
}

int CabinetDate(std::string_view cabinetName) {
  std::string lower = Lower(cabinetName);
  if (lower.size() < 8 || lower[7] != '_') return -1;
  auto month = std::find(kMonths.begin(), kMonths.end(), lower.substr(0, 3));
  if (month == kMonths.end()) return -1;
  int year = 0;
  for (size_t i = 3; i < 7; ++i) {
    if (lower[i] < '0' || lower[i] > '9') return -1;
    year = year * 10 + (lower[i] - '0');
  }
  return year * 12 + static_cast<int>(month - kMonths.begin());
}

bool ReadDirectXPackage(const fs::path& package, DirectXContents& contents, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(package, ec)) {
    // The cabinets the package unpacks to, in name order.
    std::vector<fs::path> cabinets;
    for (fs::directory_iterator entries(package, ec), end; !ec && entries != end; entries.increment(ec)) {
      if (entries->is_regular_file() && EndsWith(Lower(entries->path().filename().string()), ".cab")) {
        cabinets.push_back(entries->path());
      }
    }
    if (ec) {
      error = package.string() + ": " + ec.message();
      return false;
    }
    std::sort(cabinets.begin(), cabinets.end());
    for (const fs::path& cabinet : cabinets) {
      std::string bytes;
      if (!ReadWholeFile(cabinet, bytes, error)) return false;
      if (!ReadInnerCabinet(cabinet.filename().string(), bytes, contents, error)) {
        error = package.string() + ": " + error;
        return false;
      }
    }
    if (contents.cabinets == 0) {
      error = package.string() + ": no cabinet whose name ends in _x64.cab or _x86.cab";
      return false;
    }
    return true;
  }

  std::string bytes;
  if (!ReadWholeFile(package, bytes, error)) return false;
  std::string why = CabinetError(bytes.data(), bytes.size());
  Reader outer;
  if (why.empty()) {
    outer = OpenCabinet(bytes.data(), bytes.size(), why);
  } else if (std::optional<size_t> start = FindCabinet(bytes)) {
    outer = OpenCabinet(bytes.data() + *start, Le32(bytes, *start + 8), why);
  }
  if (!outer) {
    error = package.string() + ": not a cabinet nor a program holding one (" + why + ")";
    return false;
  }
  bool read = ReadEntries(
      outer.get(), ".cab",
      [&](const std::string& name, std::string&& data, std::string& failure) {
        return ReadInnerCabinet(name, data, contents, failure);
      },
      why);
  if (!read) {
    error = package.string() + ": " + why;
    return false;
  }
  if (contents.cabinets == 0) {
    error = package.string() + ": holds no cabinet whose name ends in _x64.cab or _x86.cab";
    return false;
  }
  return true;
}

}  // namespace vx::mirror
