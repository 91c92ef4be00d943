// Packs the skin archive: every file of the given folders becomes an entry
// (its path below the folder, '/'-separated), encrypted with the traditional
// PKWARE method under the password from VX_SKIN_PASSWORD.
//
//   skinpack <out.zip> <folder>...
//
// A folder that does not exist is an error. The archive is rewritten only
// when the entries or the password changed (a digest of them sits next to
// it), so the program is not relinked for nothing.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
  zip_t* zip;
  ~ZipCloser() {
    if (zip) zip_discard(zip);
  }
};

bool ReadFile(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// FNV-1a over everything that ends up in the archive.
uint64_t Digest(const std::map<std::string, fs::path>& entries, const std::string& password) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](const std::string& text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    hash ^= 0xFF;
    hash *= 1099511628211ull;
  };
  mix(password);
  for (const auto& [name, path] : entries) {
    std::string bytes;
    ReadFile(path, bytes);
    mix(name);
    mix(bytes);
  }
  return hash;
}

int Fail(const std::string& message) {
  fprintf(stderr, "skinpack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: skinpack <out.zip> <folder>...");
  const char* password = getenv("VX_SKIN_PASSWORD");
  if (!password || !*password) return Fail("VX_SKIN_PASSWORD is not set");
  fs::path out = argv[1];

  std::map<std::string, fs::path> entries;  // sorted: the same input packs the same way
  for (int i = 2; i < argc; ++i) {
    fs::path root = argv[i];
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return Fail("not a folder: " + root.string());
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string name = fs::relative(it->path(), root).generic_string();
      if (!entries.emplace(name, it->path()).second) return Fail("two files named " + name);
    }
    if (ec) return Fail("cannot list " + root.string() + ": " + ec.message());
  }

  std::ostringstream digestText;
  digestText << std::hex << Digest(entries, password) << "\n";
  fs::path stamp = out;
  stamp += ".digest";
  std::string oldDigest;
  if (fs::exists(out) && ReadFile(stamp, oldDigest) && oldDigest == digestText.str()) return 0;

  fs::path temp = out;
  temp += ".tmp";
  int error = 0;
  ZipCloser archive{zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error)};
  if (!archive.zip) return Fail("cannot create " + temp.string());
  for (const auto& [name, path] : entries) {
    zip_source_t* source = zip_source_file(archive.zip, path.c_str(), 0, -1);
    if (!source) return Fail("cannot read " + path.string() + ": " + zip_strerror(archive.zip));
    zip_int64_t index = zip_file_add(archive.zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return Fail("cannot add " + name + ": " + zip_strerror(archive.zip));
    }
    // No zip_file_set_mtime here: libzip 1.7 then derives the encryption
    // header's check byte from the old date, and no reader takes the
    // password any more.
    if (zip_file_set_encryption(archive.zip, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password) != 0)
      return Fail("cannot encrypt " + name + ": " + zip_strerror(archive.zip));
  }
  if (entries.empty()) {
    // libzip writes nothing for an empty archive; an empty ZIP is 22 bytes.
    zip_discard(archive.zip);
    archive.zip = nullptr;
    static const char emptyZip[22] = {'P', 'K', 5, 6};
    std::ofstream(temp, std::ios::binary).write(emptyZip, sizeof emptyZip);
  } else {
    if (zip_close(archive.zip) != 0) return Fail("cannot write " + temp.string() + ": " + zip_strerror(archive.zip));
    archive.zip = nullptr;
  }
  std::error_code ec;
  fs::rename(temp, out, ec);
  if (ec) return Fail("cannot replace " + out.string() + ": " + ec.message());
  std::ofstream(stamp) << digestText.str();
  printf("skinpack: %zu entries in %s\n", entries.size(), out.c_str());
  return 0;
}
