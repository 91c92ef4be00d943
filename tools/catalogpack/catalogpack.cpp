// Build-time tool: turns the readable catalog documents and remote file lists
// into their stored form, and lists the files the download mirror must hold.
//
//   catalogpack pack --mirror BASE --out DIR --ext EXT SOURCE...
//       writes DIR/<name>EXT for every SOURCE <name>.xml, with "@MIRROR@"
//       replaced by BASE; refuses a source that is not a valid catalog text
//       unless --unchecked is given (tests make broken documents that way)
//   catalogpack manifest --mirror BASE --out FILE SOURCE...
//       writes the paths below BASE that the sources name, one per line
//   catalogpack unpack STORED
//       prints the XML text of a stored document
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "catalog/ByteTable.h"
#include "catalog/Catalog.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMirrorPlaceholder = "@MIRROR@";

// Value elements whose texts land in fixed fields of 259 units.
constexpr const char* kBoundedValues[] = {"DISPLAYVERIONS", "MATCH", "DOWNLOAD", "DOWNLOADDLL", "COMMANDLINE", "FILEPATH"};
// Value elements that name something to download.
constexpr const char* kUrlValues[] = {"DOWNLOAD", "XMLA", "XMLB"};

struct Options {
  std::string mirror;
  std::string out;
  std::string ext;
  bool unchecked = false;
  std::vector<std::string> sources;
};

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Encode(const std::string& xml) {
  const auto& inverse = InverseCatalogByteTable();
  std::string stored(xml.size(), '\0');
  for (size_t i = 0; i < xml.size(); ++i) stored[i] = static_cast<char>(inverse[static_cast<uint8_t>(xml[i])]);
  return stored;
}

std::string Decode(const std::string& stored) {
  std::string xml(stored.size(), '\0');
  for (size_t i = 0; i < stored.size(); ++i) xml[i] = static_cast<char>(kCatalogByteTable[static_cast<uint8_t>(stored[i])]);
  return xml;
}

// The rules a catalog text must keep so that the program reads it as meant.
bool Validate(const std::string& source, const std::string& xml, const std::string& stored) {
  bool ok = true;
  auto fail = [&](const std::string& why) {
    std::cerr << source << ": " << why << "\n";
    ok = false;
  };
  for (unsigned char c : xml) {
    if (c >= 0x80 || c == 0) {
      fail("catalog texts are plain ASCII");
      break;
    }
  }
  if (xml.find(kMirrorPlaceholder) != std::string::npos) fail("mirror placeholder left in the text");
  // The parser condenses runs of white space inside a text, so a value with
  // two spaces in a row would not be read as written.
  for (size_t open = xml.find('>'); open != std::string::npos; open = xml.find('>', open + 1)) {
    size_t close = xml.find('<', open);
    if (close == std::string::npos) break;
    std::string text = xml.substr(open + 1, close - open - 1);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (text.find("  ") != std::string::npos || text.front() == ' ' || text.back() == ' ') {
      fail("white space in \"" + text + "\" would be condensed when read");
    }
  }
  TiXmlDocument document;
  if (!ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size()))) {
    fail(std::string("XML error: ") + document.ErrorDesc() + " at row " + std::to_string(document.ErrorRow()));
    return false;
  }
  if (document.RootElement() == nullptr) fail("no root element");
  int count = 0;
  for (const TiXmlElement* entry = FirstCatalogEntry(&document); entry; entry = NextCatalogEntry(entry), ++count) {
    std::string where = "entry " + std::to_string(count + 1);
    if (!CatalogEntryHasIndex(entry)) fail(where + " lacks INDEX, which would end the document there");
    for (const char* name : kBoundedValues) {
      const char* value = CatalogValue(entry, name);
      if (value != nullptr && std::strlen(value) > 259) fail(where + ": " + name + " is longer than 259 characters");
    }
    // The window shows a text whose first character is X or * with that
    // character replaced by the drive letter.
    const char* label = CatalogValue(entry, "DISPLAYVERIONS");
    if (label != nullptr && (label[0] == 'X' || label[0] == '*')) fail(where + ": DISPLAYVERIONS begins with X or *");
  }
  if (count == 0) fail("no entries");
  return ok;
}

bool Pack(const Options& options) {
  bool ok = true;
  for (const std::string& source : options.sources) {
    std::string xml;
    if (!ReadFile(source, xml)) {
      std::cerr << source << ": cannot read\n";
      ok = false;
      continue;
    }
    xml = ReplaceAll(xml, kMirrorPlaceholder, options.mirror);
    std::string stored = Encode(xml);
    if (!options.unchecked && !Validate(source, xml, stored)) {
      ok = false;
      continue;
    }
    fs::path target = fs::path(options.out) / (fs::path(source).stem().string() + options.ext);
    if (!WriteFile(target.string(), stored)) {
      std::cerr << target << ": cannot write\n";
      ok = false;
    }
  }
  return ok;
}

bool Manifest(const Options& options) {
  std::set<std::string> paths;
  std::string base = options.mirror;
  if (!base.empty() && base.back() != '/') base += '/';
  for (const std::string& source : options.sources) {
    std::string xml;
    if (!ReadFile(source, xml)) {
      std::cerr << source << ": cannot read\n";
      return false;
    }
    xml = ReplaceAll(xml, kMirrorPlaceholder, options.mirror);
    TiXmlDocument document;
    if (!ParseCatalogBuffer(&document, Encode(xml).data(), static_cast<int32_t>(xml.size()))) {
      std::cerr << source << ": XML error: " << document.ErrorDesc() << "\n";
      return false;
    }
    for (const TiXmlElement* entry = FirstCatalogEntry(&document); entry; entry = NextCatalogEntry(entry)) {
      for (const char* name : kUrlValues) {
        const char* value = CatalogValue(entry, name);
        if (value != nullptr && std::strncmp(value, base.c_str(), base.size()) == 0) paths.insert(value + base.size());
      }
    }
  }
  std::string text = "# Files the download mirror holds, relative to " + base + "\n";
  for (const std::string& path : paths) text += path + "\n";
  if (!WriteFile(options.out, text)) {
    std::cerr << options.out << ": cannot write\n";
    return false;
  }
  return true;
}

bool Unpack(const std::string& path) {
  std::string stored;
  if (!ReadFile(path, stored)) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  std::string xml = Decode(stored);
  std::fwrite(xml.data(), 1, xml.size(), stdout);
  return true;
}

int Usage() {
  std::cerr << "usage: catalogpack pack --mirror BASE --out DIR --ext EXT [--unchecked] SOURCE...\n"
               "       catalogpack manifest --mirror BASE --out FILE SOURCE...\n"
               "       catalogpack unpack STORED\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  if (command == "unpack") return Unpack(argv[2]) ? 0 : 1;
  Options options;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--mirror" || arg == "--out" || arg == "--ext") && i + 1 < argc) {
      std::string& field = arg == "--mirror" ? options.mirror : arg == "--out" ? options.out : options.ext;
      field = argv[++i];
    } else if (arg == "--unchecked") {
      options.unchecked = true;
    } else {
      options.sources.push_back(arg);
    }
  }
  if (options.out.empty() || options.sources.empty()) return Usage();
  if (command == "pack") return Pack(options) ? 0 : 1;
  if (command == "manifest") return Manifest(options) ? 0 : 1;
  return Usage();
}
