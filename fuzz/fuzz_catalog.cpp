// Feeds arbitrary stored bytes to ParseCatalogBuffer and walks the result the
// way the checks do: entries, INDEX, every value element, numbers.
#include <cstdlib>
#include <cstddef>
#include <cstdint>

#include "catalog/Catalog.h"

// With a mirror setting in force every parse also walks the document to
// rewrite mirror URLs, so that walk sees the fuzzer's documents too.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VEXILOR_MIRROR", "https://127.0.0.1:1/fuzz-mirror", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TiXmlDocument document;
  ParseCatalogBuffer(&document, reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  static const char* const kValues[] = {"DISPLAYVERIONS", "DISPLAYNAME", "MATCH",   "DOWNLOAD",  "DOWNLOADDLL",
                                        "COMMANDLINE",    "FILEPATH",    "SYSWOW64", "SYSTEM32", "WOW6432NODE",
                                        "SIZE",           "UPDATE",      "PRODUCTVERSIONMS", "BUILDPART",
                                        "PRIVATEPART",    "XMLA",        "XMLB"};
  size_t total = 0;
  for (const TiXmlElement* entry = FirstCatalogEntry(&document); entry != nullptr; entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry)) break;
    for (const char* name : kValues) {
      if (const char* value = CatalogValue(entry, name)) total += static_cast<size_t>(CatalogNumber(value)) & 1;
    }
  }
  return total == SIZE_MAX ? 1 : 0;
}
