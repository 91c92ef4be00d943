#include "win32/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "win32/handles.h"
#include "win32/paths.h"
#include "win32/strings.h"

namespace vx::win32 {

namespace {

// Wine orders and matches key and value names by their lower-case forms, so
// "GB_2312-80" sorts before "GBK"; lookups use the same order as the sort.
int CompareNames(std::u16string_view a, std::u16string_view b) { return CompareFolded(a, b, LowerCaseUnit); }

bool SameName(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && CompareNames(a, b) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Snapshot lookups

uint32_t RegistrySnapshot::Child(uint32_t node, std::u16string_view name) const {
  const std::vector<uint32_t>& subkeys = keys_[node].subkeys;
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), name, [this](uint32_t k, std::u16string_view n) {
    return CompareNames(keys_[k].name, n) < 0;
  });
  if (it != subkeys.end() && SameName(keys_[*it].name, name)) return *it;
  return kNone;
}

const RegistrySnapshot::Value* RegistrySnapshot::FindValue(uint32_t node, std::u16string_view name) const {
  const std::vector<Value>& values = keys_[node].values;
  auto it = std::lower_bound(values.begin(), values.end(), name,
                             [](const Value& v, std::u16string_view n) { return CompareNames(v.name, n) < 0; });
  if (it != values.end() && SameName(it->name, name)) return &*it;
  return nullptr;
}

uint32_t RegistrySnapshot::Find(uint32_t node, std::u16string_view path) const {
  while (!path.empty() && node != kNone) {
    size_t cut = path.find(u'\\');
    std::u16string_view part = path.substr(0, cut);
    path = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut + 1);
    if (!part.empty()) node = Child(node, part);
  }
  return node;
}

// ---------------------------------------------------------------------------
// Parser of Wine's text format:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to REGISTRY\\Machine
//   #arch=win64
//
//   [Software\\Vendor\\Product] 1700000000
//   #time=1da0a2b3c4d5e6f
//   @="default"
//   "Name"="text with \"escapes\" and \x4e2d"
//   "Count"=dword:0000002a
//   "Path"=str(2):"%SystemRoot%\\system32"
//   "Blob"=hex:01,02,03
//   "Big"=hex(b):01,00,00,00,00,00,00,00
//
// Long hex lists end a line with a backslash after a comma and go on,
// indented, on the next one.

class RegistryParser {
 public:
  explicit RegistryParser(std::string_view text) : text_(text) {
    snapshot_ = std::make_shared<RegistrySnapshot>();
    snapshot_->keys_.emplace_back();
  }

  std::shared_ptr<RegistrySnapshot> Run() {
    std::string_view line;
    while (NextLine(line)) {
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) continue;
      line.remove_prefix(start);
      bool ok = true;
      switch (line[0]) {
        case ';':
          break;
        case '#':
          ParseOption(line);
          break;
        case '[':
          ok = ParseKeyLine(line);
          break;
        case '"':
        case '@':
          ok = ParseValueLine(line);
          break;
        default:
          ok = line.substr(0, 21) == "WINE REGISTRY Version";
          break;
      }
      if (!ok) ++snapshot_->skippedLines_;
    }
    Finish();
    return std::move(snapshot_);
  }

 private:
  using Key = RegistrySnapshot::Key;
  using Value = RegistrySnapshot::Value;

  bool NextLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads hex digits (at most maxDigits) at pos; false when there are none.
  static bool ReadHex(std::string_view s, size_t& pos, size_t maxDigits, uint64_t& value) {
    value = 0;
    size_t digits = 0;
    while (pos < s.size() && digits < maxDigits && HexDigit(s[pos]) >= 0) {
      value = value * 16 + static_cast<uint64_t>(HexDigit(s[pos]));
      ++pos;
      ++digits;
    }
    return digits > 0;
  }

  static bool OnlySpaceFrom(std::string_view s, size_t pos) {
    return s.find_first_not_of(" \t", pos) == std::string_view::npos;
  }

  static FILETIME FileTimeFrom(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  }

  // "[path] seconds": the key, created with its parents when new.
  bool ParseKeyLine(std::string_view line) {
    current_ = RegistrySnapshot::kNone;  // values after a bad key line go nowhere
    size_t pos = 1;
    std::u16string path;
    if (!ReadWineEscaped(line, pos, ']', path) || path.empty()) return false;

    // A path with an empty part is refused whole, before any key is made.
    if (path.front() == u'\\' || path.back() == u'\\' || path.find(u"\\\\") != std::u16string::npos) return false;
    uint32_t node = RegistrySnapshot::kRoot;
    size_t begin = 0;
    while (true) {
      size_t cut = path.find(u'\\', begin);
      node = ChildOrNew(node, std::u16string_view(path).substr(begin, cut == std::u16string::npos ? cut : cut - begin));
      if (cut == std::u16string::npos) break;
      begin = cut + 1;
    }

    size_t after = line.find_first_not_of(" \t", pos);
    if (after != std::string_view::npos) {
      uint64_t seconds = 0;
      size_t digits = 0;
      while (after < line.size() && line[after] >= '0' && line[after] <= '9' && digits < 19) {
        seconds = seconds * 10 + static_cast<uint64_t>(line[after++] - '0');
        ++digits;
      }
      if (digits > 0 && OnlySpaceFrom(line, after) && seconds < 1'000'000'000'000ULL)
        Keys()[node].lastWrite = FileTimeFrom(static_cast<uint64_t>(FileTimeTicks(static_cast<int64_t>(seconds), 0)));
    }
    current_ = node;
    return true;
  }

  // "#time=", "#class=" and "#link" belong to the key above them; other
  // options (such as "#arch=") are the file's and mean nothing here.
  void ParseOption(std::string_view line) {
    if (current_ == RegistrySnapshot::kNone) return;
    Key& key = Keys()[current_];
    if (line.substr(0, 6) == "#time=") {
      size_t pos = 6;
      uint64_t ticks;
      if (ReadHex(line, pos, 16, ticks) && OnlySpaceFrom(line, pos)) key.lastWrite = FileTimeFrom(ticks);
    } else if (line.substr(0, 8) == "#class=\"") {
      size_t pos = 8;
      std::u16string name;
      if (ReadWineEscaped(line, pos, '"', name)) key.className = std::move(name);
    } else if (line.substr(0, 5) == "#link" && OnlySpaceFrom(line, 5)) {
      key.isLink = true;
    }
  }

  bool ParseValueLine(std::string_view line) {
    if (current_ == RegistrySnapshot::kNone) return false;
    size_t pos = 1;
    std::u16string name;
    if (line[0] == '"' && !ReadWineEscaped(line, pos, '"', name)) return false;
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;

    Value value;
    value.name = std::move(name);
    std::string_view data = line.substr(pos);
    bool ok = false;
    if (data.substr(0, 1) == "\"") {
      value.type = REG_SZ;
      ok = ParseString(line, pos + 1, value.data);
    } else if (data.substr(0, 4) == "str(") {
      size_t p = pos + 4;
      uint64_t type;
      if (ReadHex(line, p, 8, type) && line.substr(p, 3) == "):\"") {
        value.type = static_cast<DWORD>(type);
        ok = ParseString(line, p + 3, value.data);
      }
    } else if (data.substr(0, 6) == "dword:") {
      size_t p = pos + 6;
      uint64_t number;
      if (ReadHex(line, p, 8, number) && OnlySpaceFrom(line, p)) {
        value.type = REG_DWORD;
        DWORD d = static_cast<DWORD>(number);
        value.data.resize(4);
        std::memcpy(value.data.data(), &d, 4);
        ok = true;
      }
    } else if (data.substr(0, 4) == "hex:") {
      value.type = REG_BINARY;
      ok = ParseHexList(line, pos + 4, value.data);
    } else if (data.substr(0, 4) == "hex(") {
      size_t p = pos + 4;
      uint64_t type;
      if (ReadHex(line, p, 8, type) && line.substr(p, 2) == "):") {
        value.type = static_cast<DWORD>(type);
        ok = ParseHexList(line, p + 2, value.data);
      }
    }
    if (!ok) return false;
    Store(std::move(value));
    return true;
  }

  // A quoted text as UTF-16LE bytes with its terminator, as Wine stores
  // string values.
  static bool ParseString(std::string_view line, size_t pos, std::vector<BYTE>& data) {
    std::u16string text;
    if (!ReadWineEscaped(line, pos, '"', text) || !OnlySpaceFrom(line, pos)) return false;
    data.resize((text.size() + 1) * 2);
    for (size_t i = 0; i < text.size(); ++i) {
      data[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
      data[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
    data[2 * text.size()] = 0;
    data[2 * text.size() + 1] = 0;
    return true;
  }

  // "01,02,\" continued on the following lines.
  bool ParseHexList(std::string_view line, size_t pos, std::vector<BYTE>& data) {
    while (true) {
      pos = std::min(line.find_first_not_of(" \t", pos), line.size());
      if (pos == line.size()) return true;
      if (line[pos] == '\\' && OnlySpaceFrom(line, pos + 1)) {
        if (!NextLine(line)) return true;
        pos = 0;
        continue;
      }
      uint64_t byte;
      if (!ReadHex(line, pos, 2, byte)) return false;
      data.push_back(static_cast<BYTE>(byte));
      pos = std::min(line.find_first_not_of(" \t", pos), line.size());
      if (pos == line.size()) return true;
      if (line[pos] == ',') {
        ++pos;
      } else if (line[pos] != '\\') {
        return false;
      }
    }
  }

  std::vector<Key>& Keys() { return snapshot_->keys_; }

  static std::u16string IndexKey(uint32_t owner, std::u16string_view name) {
    std::u16string key;
    key.reserve(name.size() + 2);
    key.push_back(static_cast<char16_t>(owner >> 16));
    key.push_back(static_cast<char16_t>(owner & 0xFFFF));
    for (char16_t c : name) key.push_back(LowerCaseUnit(c));
    return key;
  }

  uint32_t ChildOrNew(uint32_t parent, std::u16string_view name) {
    auto [it, inserted] = keyIndex_.try_emplace(IndexKey(parent, name), static_cast<uint32_t>(Keys().size()));
    if (inserted) {
      Key key;
      key.name = std::u16string(name);
      key.parent = parent;
      Keys().push_back(std::move(key));
      Keys()[parent].subkeys.push_back(it->second);
    }
    return it->second;
  }

  // A later value of the same name replaces the earlier one.
  void Store(Value value) {
    std::vector<Value>& values = Keys()[current_].values;
    auto [it, inserted] = valueIndex_.try_emplace(IndexKey(current_, value.name), values.size());
    if (inserted)
      values.push_back(std::move(value));
    else
      values[it->second] = std::move(value);
  }

  void Finish() {
    std::vector<Key>& keys = Keys();
    for (Key& key : keys) {
      std::sort(key.subkeys.begin(), key.subkeys.end(),
                [&keys](uint32_t a, uint32_t b) { return CompareNames(keys[a].name, keys[b].name) < 0; });
      std::sort(key.values.begin(), key.values.end(),
                [](const Value& a, const Value& b) { return CompareNames(a.name, b.name) < 0; });
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::shared_ptr<RegistrySnapshot> snapshot_;
  uint32_t current_ = RegistrySnapshot::kNone;
  std::unordered_map<std::u16string, uint32_t> keyIndex_;
  std::unordered_map<std::u16string, size_t> valueIndex_;
};

std::shared_ptr<const RegistrySnapshot> ParseRegistryText(std::string_view text) {
  return RegistryParser(text).Run();
}

// ---------------------------------------------------------------------------
// The machine's file

namespace {

struct FileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified = {};

  bool operator==(const FileIdentity& o) const {
    return path == o.path && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

struct MachineCache {
  std::mutex mutex;
  FileIdentity identity;
  std::shared_ptr<const RegistrySnapshot> snapshot;
};

MachineCache& Cache() {
  static MachineCache* cache = new MachineCache;  // used by detached threads until exit
  return *cache;
}

std::shared_ptr<const RegistrySnapshot> EmptySnapshot() {
  static const std::shared_ptr<const RegistrySnapshot> empty = ParseRegistryText({});
  return empty;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::shared_ptr<const RegistrySnapshot> MachineRegistry() {
  FileIdentity identity;
  identity.path = PrefixRoot() + "/system.reg";
  FileDescriptor file(open(identity.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return EmptySnapshot();
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified = info.st_mtim;

  MachineCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.snapshot && cache.identity == identity) return cache.snapshot;

  // Wine replaces the file by renaming a new one over it, so the open
  // descriptor always reads one whole version.
  std::string text;
  text.resize(static_cast<size_t>(info.st_size));
  size_t have = 0;
  while (have < text.size()) {
    ssize_t n = read(file.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  text.resize(have);
  cache.snapshot = ParseRegistryText(text);
  cache.identity = identity;
  return cache.snapshot;
}

}  // namespace vx::win32

// ---------------------------------------------------------------------------
// The API

namespace {

using vx::win32::RegistrySnapshot;

class RegistryKeyObject : public vx::win32::KernelObject {
 public:
  RegistryKeyObject(std::shared_ptr<const RegistrySnapshot> snapshot, uint32_t node, REGSAM access)
      : snapshot(std::move(snapshot)), node(node), access(access) {}
  const std::shared_ptr<const RegistrySnapshot> snapshot;
  const uint32_t node;
  const REGSAM access;
};

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kWriteDac = 0x00040000;
constexpr REGSAM kWriteOwner = 0x00080000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;
constexpr int kMaxLinkDepth = 16;

struct OpenKey {
  std::shared_ptr<const RegistrySnapshot> snapshot;
  uint32_t node = RegistrySnapshot::kNone;
  REGSAM access = 0;
};

LSTATUS Resolve(HKEY key, OpenKey& open) {
  if (key == HKEY_LOCAL_MACHINE) {
    open.snapshot = vx::win32::MachineRegistry();
    open.node = RegistrySnapshot::kRoot;
    open.access = KEY_READ;
    return ERROR_SUCCESS;
  }
  auto object = vx::win32::LookupHandleAs<RegistryKeyObject>(reinterpret_cast<HANDLE>(key));
  if (!object) return ERROR_INVALID_HANDLE;
  open.snapshot = object->snapshot;
  open.node = object->node;
  open.access = object->access;
  return ERROR_SUCCESS;
}

std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    size_t cut = path.find(u'\\');
    std::u16string_view part = path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::u16string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

// Names from the root down to node.
std::vector<std::u16string_view> PathOf(const RegistrySnapshot& snapshot, uint32_t node) {
  std::vector<std::u16string_view> parts;
  for (; node != RegistrySnapshot::kRoot; node = snapshot.At(node).parent) parts.push_back(snapshot.At(node).name);
  std::reverse(parts.begin(), parts.end());
  return parts;
}

// The 32-bit view sees Software\Wow6432Node in place of Software.
void RedirectTo32Bit(std::vector<std::u16string_view>& parts) {
  if (parts.empty() || !vx::win32::EqualNoCase(parts[0], u"Software")) return;
  if (parts.size() > 1 && vx::win32::EqualNoCase(parts[1], u"Wow6432Node")) return;
  parts.insert(parts.begin() + 1, u"Wow6432Node");
}

uint32_t Walk(const RegistrySnapshot& snapshot, const std::vector<std::u16string_view>& parts, bool openLink,
              int depth);

// A link key's target, "\Registry\Machine\..." in its SymbolicLinkValue.
uint32_t FollowLink(const RegistrySnapshot& snapshot, uint32_t node, int depth) {
  if (depth >= kMaxLinkDepth) return RegistrySnapshot::kNone;
  const RegistrySnapshot::Value* value = snapshot.FindValue(node, u"SymbolicLinkValue");
  if (!value || value->type != REG_LINK) return RegistrySnapshot::kNone;
  std::u16string target;
  for (size_t i = 0; i + 1 < value->data.size(); i += 2)
    target.push_back(static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8)));
  while (!target.empty() && target.back() == 0) target.pop_back();
  std::vector<std::u16string_view> parts = SplitPath(target);
  if (parts.size() < 2 || !vx::win32::EqualNoCase(parts[0], u"Registry") ||
      !vx::win32::EqualNoCase(parts[1], u"Machine"))
    return RegistrySnapshot::kNone;
  parts.erase(parts.begin(), parts.begin() + 2);
  return Walk(snapshot, parts, false, depth + 1);
}

uint32_t Walk(const RegistrySnapshot& snapshot, const std::vector<std::u16string_view>& parts, bool openLink,
              int depth) {
  uint32_t node = RegistrySnapshot::kRoot;
  for (size_t i = 0; i < parts.size() && node != RegistrySnapshot::kNone; ++i) {
    node = snapshot.Child(node, parts[i]);
    bool last = i + 1 == parts.size();
    if (node != RegistrySnapshot::kNone && snapshot.At(node).isLink && !(last && openLink))
      node = FollowLink(snapshot, node, depth);
  }
  return node;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey open;
  if (LSTATUS status = Resolve(key, open); status != ERROR_SUCCESS) return status;

  REGSAM access = samDesired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (options & REG_OPTION_BACKUP_RESTORE) {
    // The backup privilege grants reading whatever was asked for.
    access = KEY_READ;
  } else if (access & kWriteRights) {
    return ERROR_ACCESS_DENIED;  // the machine's registry is never written
  } else if (access & kMaximumAllowed) {
    access = KEY_READ;
  }

  std::u16string_view path(subKey ? subKey : u"", subKey ? vx::win32::WideLength(subKey) : 0);
  if (!path.empty() && path[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::vector<std::u16string_view> parts = PathOf(*open.snapshot, open.node);
  for (std::u16string_view part : SplitPath(path)) {
    if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    parts.push_back(part);
  }
  if ((samDesired & KEY_WOW64_32KEY) && !(samDesired & KEY_WOW64_64KEY)) RedirectTo32Bit(parts);

  uint32_t node = Walk(*open.snapshot, parts, (options & REG_OPTION_OPEN_LINK) != 0, 0);
  if (node == RegistrySnapshot::kNone) return ERROR_FILE_NOT_FOUND;
  *result = reinterpret_cast<HKEY>(
      vx::win32::NewHandle(std::make_shared<RegistryKeyObject>(open.snapshot, node, access)));
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR className,
                      LPDWORD classLength, PFILETIME lastWriteTime) {
  if (!name || !nameLength || reserved || (className && !classLength)) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (LSTATUS status = Resolve(key, open); status != ERROR_SUCCESS) return status;
  if (!(open.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;

  const RegistrySnapshot::Key& parent = open.snapshot->At(open.node);
  if (index >= parent.subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const RegistrySnapshot::Key& child = open.snapshot->At(parent.subkeys[index]);
  if (child.name.size() >= *nameLength) return ERROR_MORE_DATA;
  if (className && child.className.size() >= *classLength) return ERROR_MORE_DATA;

  std::copy(child.name.begin(), child.name.end(), name);
  name[child.name.size()] = 0;
  *nameLength = static_cast<DWORD>(child.name.size());
  if (className) {
    std::copy(child.className.begin(), child.className.end(), className);
    className[child.className.size()] = 0;
  }
  if (classLength) *classLength = static_cast<DWORD>(child.className.size());
  if (lastWriteTime) *lastWriteTime = child.lastWrite;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (LSTATUS status = Resolve(key, open); status != ERROR_SUCCESS) return status;
  if (!(open.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;

  std::u16string_view name(valueName ? valueName : u"", valueName ? vx::win32::WideLength(valueName) : 0);
  const RegistrySnapshot::Value* value = open.snapshot->FindValue(open.node, name);
  if (!value) return ERROR_FILE_NOT_FOUND;

  if (type) *type = value->type;
  DWORD size = static_cast<DWORD>(value->data.size());
  if (!data) {
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
  }
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  std::copy(value->data.begin(), value->data.end(), data);
  // A string stored without its terminator gets one when there is room,
  // as Windows does; the size reported stays that of the stored data.
  bool unterminated = size < 2 || value->data[size - 1] != 0 || value->data[size - 2] != 0 || size % 2 != 0;
  if (IsStringType(value->type) && unterminated && *dataSize >= size + 2 && size % 2 == 0) {
    data[size] = 0;
    data[size + 1] = 0;
  }
  *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_USERS)
    return ERROR_SUCCESS;
  HANDLE handle = reinterpret_cast<HANDLE>(key);
  if (!vx::win32::LookupHandleAs<RegistryKeyObject>(handle)) return ERROR_INVALID_HANDLE;
  CloseHandle(handle);
  return ERROR_SUCCESS;
}
