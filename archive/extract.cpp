#include "archive/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "archive/stored_attributes.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/paths.h"
#include "win32/shell.h"
#include "win32/strings.h"

namespace {

// libarchive reads into blocks of this size; large blocks keep the number of
// reads small next to the decoder's work.
constexpr size_t kReadBlockSize = 1024 * 1024;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// Puts the remembered current directory back however the walk ends.
class CurrentDirectoryGuard {
 public:
  // Only a directory that can be entered again counts as remembered (a
  // host folder outside every drive has a name but no way back).
  bool Remember() {
    DWORD length = GetCurrentDirectoryW(MAX_PATH, saved_);
    return length > 0 && length < MAX_PATH && SetCurrentDirectoryW(saved_);
  }
  bool Enter(LPCWSTR folder) {
    changed_ = SetCurrentDirectoryW(folder) != FALSE;
    return changed_;
  }
  ~CurrentDirectoryGuard() {
    if (changed_) SetCurrentDirectoryW(saved_);
  }

 private:
  WCHAR saved_[MAX_PATH] = {};
  bool changed_ = false;
};

// Entry names are decoded from the archive's UTF-16 as UTF-8 whatever the
// process locale is; the thread's locale is switched only for the walk.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8_);
  }
  ~Utf8LocaleScope() {
    if (utf8_ == static_cast<locale_t>(nullptr)) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  locale_t utf8_ = static_cast<locale_t>(nullptr);
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Windows drops trailing dots and spaces from a name, so "..", ". ." and
// "... " all lead to the parent folder.
bool ClimbsOut(std::u16string_view component) {
  size_t dots = 0;
  for (char16_t c : component) {
    if (c == u'.')
      ++dots;
    else if (c != u' ')
      return false;
  }
  return dots >= 2;
}

// A name may only lead below the extraction folder: no root, no drive (a
// colon also names a drive or a stream on Windows), no way up. Backslashes
// count as separators because the name becomes a Windows path.
bool IsContainedName(std::u16string_view name) {
  if (!name.empty() && IsSeparator(name[0])) return false;
  if (name.find(u':') != std::u16string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (ClimbsOut(name.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Creates each folder on the way to the entry and turns the name into a
// Windows path. Failures show later, when the file cannot be created.
void CreateParentFolders(std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (!IsSeparator(name[i])) continue;
    name[i] = u'\0';
    CreateDirectoryW(name.c_str(), nullptr);
    name[i] = u'\\';
  }
}

FILETIME ToFileTime(time_t seconds, long nanoseconds) {
  uint64_t ticks = static_cast<uint64_t>(vx::win32::FileTimeTicks(seconds, nanoseconds));
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr) || written != chunk) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

// Streams the entry's data into the open file as the reader decodes it.
// Any report of the reader other than a clean block (a CRC mismatch comes
// as a warning with the last block) fails the entry.
bool CopyEntryData(archive* reader, archive_entry* entry, HANDLE file) {
  // A link's target is its data in a 7z archive; the reader takes it out of
  // the stream, and it is written as the file's contents.
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink_utf8(entry);
    if (target == nullptr) target = archive_entry_symlink(entry);
    return target == nullptr || WriteAll(file, target, std::char_traits<char>::length(target));
  }
  int64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK || offset != written) return false;
    if (size > 0 && !WriteAll(file, block, size)) return false;
    written += static_cast<int64_t>(size);
  }
  return !archive_entry_size_is_set(entry) || written == archive_entry_size(entry);
}

void ApplyTimes(HANDLE file, archive_entry* entry) {
  bool hasCreation = archive_entry_ctime_is_set(entry) != 0;
  bool hasWrite = archive_entry_mtime_is_set(entry) != 0;
  if (!hasCreation && !hasWrite) return;
  FILETIME creation = ToFileTime(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry));
  FILETIME lastWrite = ToFileTime(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
  SetFileTime(file, hasCreation ? &creation : nullptr, nullptr, hasWrite ? &lastWrite : nullptr);
}

// When the word carries POSIX mode bits in its upper half, only the
// Windows part is meaningful.
DWORD WindowsAttributes(uint32_t stored) {
  return (stored & 0xF0000000u) != 0 ? (stored & 0x7FFFu) : stored;
}

// A file that is read-only, hidden or system cannot be replaced as it
// stands. Such a file is often one of ours: an earlier unpacking into the
// same folder applied the attributes the archive stored.
void MakeReplaceable(const std::u16string& name) {
  constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  DWORD present = GetFileAttributesW(name.c_str());
  if (present == INVALID_FILE_ATTRIBUTES || (present & FILE_ATTRIBUTE_DIRECTORY) || !(present & kBlocking)) return;
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

bool ExtractFileEntry(archive* reader, archive_entry* entry, const std::u16string& name,
                      const std::optional<uint32_t>& attributes) {
  MakeReplaceable(name);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool copied = CopyEntryData(reader, entry, file);
  if (copied) ApplyTimes(file, entry);
  bool closed = CloseHandle(file) != FALSE;
  if (!copied || !closed) {
    // A half-decoded file must not pass for the real one.
    DeleteFileW(name.c_str());
    return false;
  }
  if (attributes) SetFileAttributesW(name.c_str(), WindowsAttributes(*attributes));
  return true;
}

bool ExtractEntry(archive* reader, archive_entry* entry, const std::optional<uint32_t>& attributes) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 == nullptr) return false;
  std::u16string name = vx::win32::FromUtf8(utf8);
  if (!IsContainedName(name)) return false;
  CreateParentFolders(name);
  if (archive_entry_filetype(entry) == AE_IFDIR) {
    if (!name.empty()) CreateDirectoryW(name.c_str(), nullptr);
    return true;
  }
  return ExtractFileEntry(reader, entry, name, attributes);
}

bool ExtractEntries(archive* reader, const vx::archive::StoredAttributes& attributes) {
  for (size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK) return false;
    std::optional<uint32_t> stored;
    if (index < attributes.size()) stored = attributes[index];
    if (!ExtractEntry(reader, entry, stored)) return false;
  }
}

ArchiveReader OpenSevenZip(int fd) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return nullptr;
  if (archive_read_support_format_7zip(reader.get()) != ARCHIVE_OK) return nullptr;
  if (archive_read_open_fd(reader.get(), fd, kReadBlockSize) != ARCHIVE_OK) return nullptr;
  return reader;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int CreateFolderTree(LPCWSTR path) {
  if (path == nullptr || path[0] == u'\0') return 0;
  std::u16string folder(path);
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  bool isRoot = IsSeparator(folder[0]) ? folder.size() == 1 : (folder.size() == 2 && folder[1] == u':');
  if (isRoot || PathFileExistsW(path)) return 1;
  size_t cut = folder.size();
  while (cut > 0 && !IsSeparator(folder[cut - 1])) --cut;
  std::u16string parent = folder.substr(0, cut);
  while (parent.size() > 1 && IsSeparator(parent.back())) parent.pop_back();
  if (parent == folder) return 0;
  // A bare relative name has the current directory as its parent.
  if (!parent.empty() && !CreateFolderTree(parent.c_str())) return 0;
  return CreateDirectoryW(folder.c_str(), nullptr) ? 1 : 0;
}

int ExtractArchiveTo(LPCWSTR archivePath, LPCWSTR targetFolder) {
  if (archivePath == nullptr) return 0;
  std::string hostPath;
  if (!vx::win32::ToHostPath(archivePath, hostPath)) return 0;
  FdCloser fd{open(hostPath.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return 0;

  Utf8LocaleScope utf8;
  ArchiveReader reader = OpenSevenZip(fd.fd);
  if (!reader) return 0;
  vx::archive::StoredAttributes attributes;
  vx::archive::ReadStoredAttributes(fd.fd, attributes);

  CurrentDirectoryGuard directory;
  if (targetFolder != nullptr) {
    // Without a way back, the walk would leave the process elsewhere.
    if (!directory.Remember()) return 0;
    if (!PathFileExistsW(targetFolder)) CreateFolderTree(targetFolder);
    if (!directory.Enter(targetFolder)) return 0;
  }
  bool extracted = ExtractEntries(reader.get(), attributes);
  bool closed = archive_read_close(reader.get()) == ARCHIVE_OK;
  return extracted && closed ? 1 : 0;
}

int ExtractArchive(LPCWSTR archivePath) {
  if (archivePath == nullptr || !PathFileExistsW(archivePath)) return 0;
  WCHAR folder[MAX_PATH];
  size_t length = vx::win32::WideLength(archivePath);
  if (length >= MAX_PATH) return 0;
  std::char_traits<char16_t>::copy(folder, archivePath, length + 1);
  PathRemoveExtensionW(folder);
  CreateFolderTree(folder);
  return ExtractArchiveTo(archivePath, folder);
}
