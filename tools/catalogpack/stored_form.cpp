#include "tools/catalogpack/stored_form.h"

#include <cstdint>
#include <cstring>

#include "catalog/ByteTable.h"
#include "catalog/Catalog.h"

namespace vx::catalogpack {

namespace {

// Value elements whose texts land in fixed fields of 259 units.
constexpr const char* kBoundedValues[] = {"DISPLAYVERIONS", "MATCH", "DOWNLOAD", "DOWNLOADDLL", "COMMANDLINE", "FILEPATH"};

}  // namespace

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string EncodeStored(const std::string& xml) {
  const auto& inverse = InverseCatalogByteTable();
  std::string stored(xml.size(), '\0');
  for (size_t i = 0; i < xml.size(); ++i) stored[i] = static_cast<char>(inverse[static_cast<uint8_t>(xml[i])]);
  return stored;
}

std::string DecodeStored(const std::string& stored) {
  std::string xml(stored.size(), '\0');
  for (size_t i = 0; i < stored.size(); ++i) xml[i] = static_cast<char>(kCatalogByteTable[static_cast<uint8_t>(stored[i])]);
  return xml;
}

std::string XmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> CatalogTextProblems(const std::string& xml, const std::string& stored) {
  std::vector<std::string> problems;
  for (unsigned char c : xml) {
    if (c >= 0x80 || c == 0) {
      problems.push_back("catalog texts are plain ASCII");
      break;
    }
  }
  if (xml.find(kMirrorPlaceholder) != std::string::npos) problems.push_back("mirror placeholder left in the text");
  // The parser condenses runs of white space inside a text, so a value with
  // two spaces in a row would not be read as written.
  for (size_t open = xml.find('>'); open != std::string::npos; open = xml.find('>', open + 1)) {
    size_t close = xml.find('<', open);
    if (close == std::string::npos) break;
    std::string text = xml.substr(open + 1, close - open - 1);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (text.find("  ") != std::string::npos || text.front() == ' ' || text.back() == ' ') {
      problems.push_back("white space in \"" + text + "\" would be condensed when read");
    }
  }
  TiXmlDocument document;
  if (!ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size()))) {
    problems.push_back(std::string("XML error: ") + document.ErrorDesc() + " at row " +
                       std::to_string(document.ErrorRow()));
    return problems;
  }
  if (document.RootElement() == nullptr) problems.push_back("no root element");
  int count = 0;
  for (const TiXmlElement* entry = FirstCatalogEntry(&document); entry; entry = NextCatalogEntry(entry), ++count) {
    std::string where = "entry " + std::to_string(count + 1);
    if (!CatalogEntryHasIndex(entry)) problems.push_back(where + " lacks INDEX, which would end the document there");
    for (const char* name : kBoundedValues) {
      const char* value = CatalogValue(entry, name);
      if (value != nullptr && std::strlen(value) > 259) {
        problems.push_back(where + ": " + name + " is longer than 259 characters");
      }
    }
    // The window shows a text whose first character is X or * with that
    // character replaced by the drive letter.
    const char* label = CatalogValue(entry, "DISPLAYVERIONS");
    if (label != nullptr && (label[0] == 'X' || label[0] == '*')) {
      problems.push_back(where + ": DISPLAYVERIONS begins with X or *");
    }
  }
  if (count == 0) problems.push_back("no entries");
  return problems;
}

}  // namespace vx::catalogpack
