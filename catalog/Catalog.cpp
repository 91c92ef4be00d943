#include "catalog/Catalog.h"
#include "catalog/Mirror.h"

#include <climits>
#include <cstring>
#include <vector>

#include "catalog/ByteTable.h"

const WCHAR* const kCatalogEntryNames[kCatalogDocumentCount] = {
    u"system.h",      u"AdobeFlashPlayer.h", u"DirectX9.h",     u"game.h",
    u"netframework.h", u"vcWinsxsx86.h",     u"vcWinsxsamd64.h", u"vcSysWOW64.h",
    u"vcSystem32.h",  u"vcRuntimex86.h",     u"vcRuntimex64.h", u"Downlevelx64.h",
    u"Downlevelx86.h", u"vc2003.h",
};

namespace {

TiXmlDocument* StoreDocuments() {
  static TiXmlDocument documents[kCatalogDocumentCount];
  return documents;
}

// CR LF and a lone CR both become LF, in place; returns the new length.
size_t NormaliseLineEnds(char* text, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    if (text[in] == '\r') {
      text[out++] = '\n';
      if (in + 1 < length && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = text[in];
    }
  }
  text[out] = '\0';
  return out;
}

// The parser links every node it begins, also the one it fails in. When the
// damage lies inside the root element, the root's last child is that
// half-read node (an entry whose later values may be missing or cut), so it
// goes; the entries before it stay.
void DropDamagedTail(TiXmlDocument* document) {
  TiXmlElement* root = document->RootElement();
  if (root == nullptr || document->LastChild() != root) return;
  if (TiXmlNode* last = root->LastChild()) root->RemoveChild(last);
}

}  // namespace

TiXmlDocument* CatalogDocument(std::u16string_view entryName) {
  for (int i = 0; i < kCatalogDocumentCount; ++i) {
    if (entryName == kCatalogEntryNames[i]) return &StoreDocuments()[i];
  }
  return nullptr;
}

bool ParseCatalogBuffer(TiXmlDocument* document, const char* data, int32_t length) {
  if (document == nullptr || length < 0 || (data == nullptr && length > 0)) return false;
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  for (int32_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(kCatalogByteTable[static_cast<uint8_t>(data[i])]);
  }
  text[length] = '\0';
  NormaliseLineEnds(text.data(), std::strlen(text.data()));
  document->Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
  bool parsed = !document->Error();
  if (!parsed) DropDamagedTail(document);
  RebaseMirrorUrls(document);
  return parsed;
}

const TiXmlElement* FirstCatalogEntry(const TiXmlDocument* document) {
  if (document == nullptr) return nullptr;
  const TiXmlElement* root = document->RootElement();
  return root == nullptr ? nullptr : root->FirstChildElement("IMAGE");
}

const TiXmlElement* NextCatalogEntry(const TiXmlElement* entry) {
  return entry == nullptr ? nullptr : entry->NextSiblingElement("IMAGE");
}

bool CatalogEntryHasIndex(const TiXmlElement* entry) {
  return entry != nullptr && entry->Attribute("INDEX") != nullptr;
}

const char* CatalogValue(const TiXmlElement* entry, const char* name) {
  if (entry == nullptr) return nullptr;
  const TiXmlElement* element = entry->FirstChildElement(name);
  if (element == nullptr) return nullptr;
  const TiXmlNode* content = element->FirstChild();
  if (content == nullptr) return nullptr;
  const char* value = content->Value();
  return (value == nullptr || *value == '\0') ? nullptr : value;
}

int32_t CatalogNumber(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT32_MAX) + 1) value = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}
