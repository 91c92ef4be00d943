// The catalog: fourteen built-in documents that describe a healthy system,
// parsed once by the start-up worker and only read afterwards, plus the
// parse step that also serves the remote file lists.
#pragma once

#include <cstdint>
#include <string_view>

#include <tinyxml.h>

#include "win32/types.h"

constexpr int kCatalogDocumentCount = 14;

// Archive entry names, in load order.
extern const WCHAR* const kCatalogEntryNames[kCatalogDocumentCount];

// The store's document for an entry name (exact spelling), or null for a
// name that is not a catalog document. The documents live for the whole run.
TiXmlDocument* CatalogDocument(std::u16string_view entryName);

// Turns stored bytes into a parsed document: each byte through the catalog
// byte table, text ends at a NUL, line ends become LF. True when the parser
// reports no error.
bool ParseCatalogBuffer(TiXmlDocument* document, const char* data, int32_t length);

// Fills one document from the entry of the process's skin archive
// (skinarchive/). True when the entry was found, unpacked and parsed without
// error and the document has a root element.
bool LoadCatalogDocument(const WCHAR* entryName, TiXmlDocument* document);

// The start-up worker's job: every document of the store, in load order.
// True when every one of them loaded.
bool LoadCatalogStore();

// Reading entries. An entry is an IMAGE child of the root element.
const TiXmlElement* FirstCatalogEntry(const TiXmlDocument* document);
const TiXmlElement* NextCatalogEntry(const TiXmlElement* entry);
// Only the presence of INDEX counts; an entry without it ends the document.
bool CatalogEntryHasIndex(const TiXmlElement* entry);
// The value of the first child element of that name: the value of its first
// child node. Null when the element is absent or has no content.
const char* CatalogValue(const TiXmlElement* entry, const char* name);
// A number value, read like the C library's atoi: leading blanks and a sign,
// digits up to the first non-digit, 0 without digits. Out-of-range values
// saturate instead of overflowing.
int32_t CatalogNumber(const char* text);
