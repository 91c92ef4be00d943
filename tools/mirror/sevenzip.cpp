#include "tools/mirror/sevenzip.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "archive/extract.h"
#include "win32/machine.h"
#include "win32/strings.h"

namespace vx::mirror {

namespace fs = std::filesystem;

namespace {

struct WriterFree {
  void operator()(::archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t Append(::archive*, void* target, const void* data, size_t size) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

std::string WriterError(::archive* writer, const char* step) {
  const char* why = archive_error_string(writer);
  return std::string("7z writer: ") + step + ": " + (why ? why : "failed");
}

}  // namespace

bool MakeSevenZip(const std::string& name, const std::string& bytes, std::string& out, std::string& error) {
  out.clear();
  std::unique_ptr<::archive, WriterFree> writer(archive_write_new());
  if (!writer) {
    error = "7z writer: out of memory";
    return false;
  }
  ::archive* w = writer.get();
  // LZMA2 at a fixed level: the bytes depend on nothing but the input.
  if (archive_write_set_format_7zip(w) != ARCHIVE_OK ||
      archive_write_set_format_option(w, "7zip", "compression", "lzma2") != ARCHIVE_OK ||
      archive_write_set_format_option(w, "7zip", "compression-level", "9") != ARCHIVE_OK) {
    error = WriterError(w, "settings");
    return false;
  }
  // The writer pads its last block unless told otherwise.
  archive_write_set_bytes_in_last_block(w, 1);
  if (archive_write_open(w, &out, nullptr, Append, nullptr) != ARCHIVE_OK) {
    error = WriterError(w, "open");
    return false;
  }
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(w, entry.get()) != ARCHIVE_OK) {
    error = WriterError(w, name.c_str());
    return false;
  }
  if (!bytes.empty() && archive_write_data(w, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    error = WriterError(w, name.c_str());
    return false;
  }
  if (archive_write_finish_entry(w) != ARCHIVE_OK || archive_write_close(w) != ARCHIVE_OK) {
    error = WriterError(w, "close");
    return false;
  }
  return true;
}

CheckMachine::~CheckMachine() {
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
  unsetenv("WINEPREFIX");
  vx::win32::ResetMachine();
}

bool CheckMachine::Open(std::string& error) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  std::string pattern = (temp / "vexilor-mirror.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error = pattern + ": cannot make a scratch folder";
    return false;
  }
  root_ = pattern;
  fs::create_directories(root_ / "drive_c", ec);
  if (!ec) fs::create_directories(root_ / "dosdevices", ec);
  if (!ec) fs::create_directory_symlink("../drive_c", root_ / "dosdevices" / "c:", ec);
  if (ec) {
    error = root_.string() + ": " + ec.message();
    return false;
  }
  setenv("WINEPREFIX", root_.c_str(), 1);
  vx::win32::ResetMachine();
  if (!SetCurrentDirectoryW(u"C:\\")) {
    error = root_.string() + ": the scratch machine's drive C: cannot be entered";
    return false;
  }
  return true;
}

std::string CheckMachine::Check(const std::string& archiveName, const std::string& archive, const std::string& name,
                                const std::string& bytes) {
  fs::path drive = root_ / "drive_c";
  fs::path host = drive / archiveName;
  fs::path unpacked = host;
  unpacked.replace_extension();
  struct Clean {
    fs::path archive, folder;
    ~Clean() {
      std::error_code ec;
      fs::remove(archive, ec);
      fs::remove_all(folder, ec);
    }
  } clean{host, unpacked};
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    if (!out.flush()) return "cannot write the archive to " + host.string() + " for the check";
  }
  std::u16string windowsPath = u"C:\\" + vx::win32::FromUtf8(archiveName);
  if (ExtractArchive(windowsPath.c_str()) != 1) return "the program's extraction fails on it";
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator entries(unpacked, ec), end; !ec && entries != end; entries.increment(ec)) {
    found.push_back(entries->path());
  }
  if (found.size() != 1 || found[0].filename() != name) {
    std::string names;
    for (const fs::path& p : found) names += (names.empty() ? "" : ", ") + p.filename().string();
    return "unpacks to [" + names + "] instead of " + name;
  }
  if (!fs::is_regular_file(fs::symlink_status(found[0], ec))) return "unpacks " + name + " as something else than a file";
  std::ifstream in(found[0], std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (back != bytes) return "unpacks " + name + " with other contents";
  return "";
}

}  // namespace vx::mirror
