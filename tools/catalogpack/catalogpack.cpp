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

#include "catalog/Catalog.h"
#include "tools/catalogpack/stored_form.h"

namespace fs = std::filesystem;

namespace {

using vx::catalogpack::CatalogTextProblems;
using vx::catalogpack::DecodeStored;
using vx::catalogpack::EncodeStored;
using vx::catalogpack::kMirrorPlaceholder;
using vx::catalogpack::kUrlValues;
using vx::catalogpack::ReplaceAll;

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

bool Validate(const std::string& source, const std::string& xml, const std::string& stored) {
  std::vector<std::string> problems = CatalogTextProblems(xml, stored);
  for (const std::string& problem : problems) std::cerr << source << ": " << problem << "\n";
  return problems.empty();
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
    std::string stored = EncodeStored(xml);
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
    if (!ParseCatalogBuffer(&document, EncodeStored(xml).data(), static_cast<int32_t>(xml.size()))) {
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
  std::string xml = DecodeStored(stored);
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
