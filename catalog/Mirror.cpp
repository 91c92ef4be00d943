#include "catalog/Mirror.h"

#include <cstdlib>

#include <tinyxml.h>

std::string_view BuiltInMirrorBase() { return VX_MIRROR_BASE; }

std::string MirrorBase() {
  const char* setting = std::getenv("VEXILOR_MIRROR");
  std::string base = setting == nullptr ? std::string() : std::string(setting);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? std::string(BuiltInMirrorBase()) : base;
}

std::string MirrorUrl(std::string_view url) {
  std::string_view builtIn = BuiltInMirrorBase();
  bool underBase = url.substr(0, builtIn.size()) == builtIn &&
                   (url.size() == builtIn.size() || url[builtIn.size()] == '/');
  if (!underBase) return std::string(url);
  return MirrorBase() + std::string(url.substr(builtIn.size()));
}

void RebaseMirrorUrls(TiXmlNode* node) {
  if (node == nullptr) return;
  std::string base = MirrorBase();
  if (base == BuiltInMirrorBase()) return;
  // Iterative walk: a hostile remote list must not be able to nest deep
  // enough to exhaust the stack.
  TiXmlNode* current = node->FirstChild();
  while (current != nullptr) {
    if (TiXmlText* text = current->ToText()) {
      std::string rewritten = MirrorUrl(text->ValueStr());
      if (rewritten != text->ValueStr()) text->SetValue(rewritten);
    }
    if (current->FirstChild() != nullptr) {
      current = current->FirstChild();
      continue;
    }
    while (current != nullptr && current != node && current->NextSibling() == nullptr) current = current->Parent();
    if (current == nullptr || current == node) break;
    current = current->NextSibling();
  }
}
