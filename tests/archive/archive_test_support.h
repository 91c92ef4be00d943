// Archives for the extraction tests, made at test time: by the 7-Zip tool
// from a real folder tree, by libarchive's 7z writer for names and entry
// kinds the tool will not write, and by patching a stored header for
// attribute words the tool will not store.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vx::test {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Runs the 7-Zip tool in folder with the given arguments; true on exit 0.
inline bool Run7zz(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"7zz", "-bd", "-y"});
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Packs everything in folder into archive (host paths).
inline bool Make7z(const std::string& archive, const std::string& folder, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"a"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(archive);
  args.push_back(".");
  return Run7zz(folder, args);
}

struct CraftedEntry {
  CraftedEntry(std::string n, unsigned t = AE_IFREG, std::string d = "", std::string link = "")
      : name(std::move(n)), type(t), data(std::move(d)), linkTarget(std::move(link)) {}
  std::string name;
  unsigned type;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR...
  std::string data;
  std::string linkTarget;
};

// Writes entries as they stand with libarchive's 7z writer, which stores
// entries with data first and empty ones after them.
inline void WriteCrafted(const std::string& path, const std::vector<CraftedEntry>& entries) {
  // Names go in as UTF-8 whatever the test's locale is.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  locale_t previous = uselocale(utf8);
  struct Restore {
    locale_t previous, utf8;
    ~Restore() {
      uselocale(previous);
      freelocale(utf8);
    }
  } restore{previous, utf8};
  ::archive* writer = archive_write_new();
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(archive_write_set_format_7zip(writer), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK) << archive_error_string(writer);
  for (const CraftedEntry& e : entries) {
    ::archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_mtime(entry, 1000000000, 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink_utf8(entry, e.linkTarget.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.name << ": " << archive_error_string(writer);
    if (e.type == AE_IFREG && !e.data.empty()) {
      ASSERT_EQ(archive_write_data(writer, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    }
    ASSERT_EQ(archive_write_finish_entry(writer), ARCHIVE_OK);
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
  archive_write_free(writer);
}

inline void PutLe32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

inline uint64_t GetLe64(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Replaces the 4-byte word `from` with `to` inside the plain (uncompressed)
// header of a 7z archive and makes both header checksums right again.
// False when the header does not hold `from` exactly once.
inline bool PatchHeaderWord(std::string& archive, uint32_t from, uint32_t to) {
  size_t start = 32 + static_cast<size_t>(GetLe64(archive, 12));
  size_t size = static_cast<size_t>(GetLe64(archive, 20));
  if (start + size > archive.size()) return false;
  std::string needle(4, '\0');
  PutLe32(needle, 0, from);
  size_t at = archive.find(needle, start);
  if (at == std::string::npos || at + 4 > start + size) return false;
  if (archive.find(needle, at + 1) < start + size) return false;
  PutLe32(archive, at, to);
  auto crc = [&](size_t offset, size_t length) {
    return lzma_crc32(reinterpret_cast<const uint8_t*>(archive.data()) + offset, length, 0);
  };
  PutLe32(archive, 28, crc(start, size));
  PutLe32(archive, 8, crc(12, 20));
  return true;
}

}  // namespace vx::test
