// The stored form of catalog documents and remote file lists, and the rules
// a catalog text keeps so that the program reads it as it was written. The
// catalog packer and the mirror builder both write stored texts through here.
#pragma once

#include <string>
#include <vector>

namespace vx::catalogpack {

// The text that stands for the mirror's base address in catalog sources.
inline constexpr const char* kMirrorPlaceholder = "@MIRROR@";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// XML text to stored bytes (through the inverse of the catalog byte table).
std::string EncodeStored(const std::string& xml);
// Stored bytes back to the XML text.
std::string DecodeStored(const std::string& stored);

// What in xml (already stored as `stored`) the program would misread; empty
// when the text is a sound catalog text.
std::vector<std::string> CatalogTextProblems(const std::string& xml, const std::string& stored);

// The values of a catalog entry that name something to download.
inline constexpr const char* kUrlValues[] = {"DOWNLOAD", "XMLA", "XMLB"};

// Escapes the characters XML gives a meaning to in element text.
std::string XmlText(const std::string& text);

}  // namespace vx::catalogpack
