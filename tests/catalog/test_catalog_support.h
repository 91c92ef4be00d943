// Helpers for tests that need catalog documents in their stored form: the
// packer tool makes them, exactly as the build does.
#pragma once

#include <string>

#include <tinyxml.h>

namespace vx::test {

// Runs the packer on one XML text and returns the stored bytes. Unchecked
// unless asked, so that tests can make documents the build would refuse;
// a refused text gives an empty result.
std::string PackCatalogText(const std::string& xml, bool checked = false,
                            const std::string& mirror = "https://mirror.test/base");

// The packer's exit code for a checked pack of the text.
int PackerVerdict(const std::string& xml);

// Loads a stored form into a document of the catalog store (emptied first).
bool LoadStoreDocument(const char16_t* entryName, const std::string& stored);

// Canonical text of a document, for comparing two documents.
std::string PrintDocument(const TiXmlDocument& document);

}  // namespace vx::test
