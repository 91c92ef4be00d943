// Builds control trees from skin XML: classes come from one registry,
// attributes go through each class's property table, and anything unknown
// or malformed is an error with the file and line.
#include <tinyxml.h>

#include <functional>
#include <string>

#include "toolkit/internal.h"

using namespace vx::ui;

namespace {

struct ClassEntry {
  std::u16string_view name;
  CControlUI* (*create)();
};

const ClassEntry kClasses[] = {
    {u"Control", [] { return new CControlUI; }},
    {u"Label", []() -> CControlUI* { return new CLabelUI; }},
    {u"Button", []() -> CControlUI* { return new CButtonUI; }},
    {u"Option", []() -> CControlUI* { return new COptionUI; }},
    {u"Progress", []() -> CControlUI* { return new CProgressUI; }},
    {u"VerticalLayout", []() -> CControlUI* { return new CVerticalLayoutUI; }},
    {u"HorizontalLayout", []() -> CControlUI* { return new CHorizontalLayoutUI; }},
    {u"TabLayout", []() -> CControlUI* { return new CTabLayoutUI; }},
    {u"List", []() -> CControlUI* { return new CListUI; }},
    {u"ListContainerElement", []() -> CControlUI* { return new CListContainerElementUI; }},
    {u"WebBrowser", []() -> CControlUI* { return new CWebBrowserUI; }},
};

class Builder {
 public:
  Builder(std::u16string file, IDialogBuilderCallback* callback) : file_(std::move(file)), callback_(callback) {}

  CControlUI* BuildControl(const TiXmlElement* element) {
    std::u16string className = Wide(element->Value() ? element->Value() : "");
    CControlUI* control = nullptr;
    for (const auto& entry : kClasses)
      if (entry.name == className) control = entry.create();
    if (!control && callback_) control = callback_->CreateControl(className.c_str());
    if (!control) return Fail(element, "unknown class \"" + Utf8(className) + "\""), nullptr;

    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
      std::u16string name = Wide(a->Name()), value = Wide(a->Value());
      if (!control->SetAttribute(name.c_str(), value.c_str())) {
        Fail(element, Utf8(CControlUI::LastAttributeError().str()));
        delete control;
        return nullptr;
      }
    }

    auto* container = static_cast<IContainerUI*>(control->GetInterface(DUI_CTR_ICONTAINER));
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (!container) {
        Fail(child, Utf8(className) + " cannot hold controls");
        delete control;
        return nullptr;
      }
      CControlUI* item = BuildControl(child);
      if (!item) {
        delete control;
        return nullptr;
      }
      container->Add(item);
    }
    return control;
  }

  // The Window element: its attributes go to the manager, its one child is
  // the root control.
  CControlUI* BuildWindow(const TiXmlElement* element, CPaintManagerUI* manager) {
    DWORD bkColor = 0;
    std::u16string bkImage;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
      std::string name = a->Name();
      std::u16string value = Wide(a->Value());
      bool ok = true;
      if (name == "size") {
        int cx, cy;
        ok = ParseSize(value, cx, cy) && cx > 0 && cy > 0;
        if (ok && manager) manager->SetInitSize(cx, cy);
      } else if (name == "mininfo") {
        int cx, cy;
        ok = ParseSize(value, cx, cy) && cx >= 0 && cy >= 0;
        if (ok && manager) manager->SetMinInfo(cx, cy);
      } else if (name == "caption") {
        RECT caption;
        ok = ParseRect(value, caption);
        if (ok && manager) manager->GetCaptionRect() = caption;
      } else if (name == "bkcolor") {
        ok = ParseColor(value, bkColor);
      } else if (name == "bkimage") {
        std::shared_ptr<UIImage> image;
        std::string error;
        ok = ParseImage(value, image, error);
        bkImage = value;
      } else {
        return Fail(element, "unknown attribute \"" + name + "\" on Window"), nullptr;
      }
      if (!ok) return Fail(element, "bad value \"" + Utf8(value) + "\" for attribute \"" + name + "\""), nullptr;
    }
    const TiXmlElement* child = element->FirstChildElement();
    if (!child) return Fail(element, "Window holds no control"), nullptr;
    if (child->NextSiblingElement()) return Fail(child->NextSiblingElement(), "Window holds one control"), nullptr;
    CControlUI* root = BuildControl(child);
    if (!root) return nullptr;
    if (bkColor && !root->GetBkColor()) root->SetBkColor(bkColor);
    if (!bkImage.empty() && !*root->GetBkImage()) root->SetBkImage(bkImage.c_str());
    return root;
  }

  std::u16string error;

 private:
  void Fail(const TiXmlBase* where, const std::string& what) {
    if (!error.empty()) return;  // the innermost error is the one to show
    error = file_ + u":" + Wide(std::to_string(where ? where->Row() : 0)) + u": " + Wide(what);
  }

  std::u16string file_;
  IDialogBuilderCallback* callback_;
};

}  // namespace

CControlUI* CDialogBuilder::Create(LPCTSTR xml, LPCTSTR type, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
  error_.Empty();
  std::u16string file = xml ? xml : u"";
  if (type && *type) {
    error_ = CDuiString(file + u": skins are files; the skin type must be empty");
    return nullptr;
  }
  std::string text;
  if (!CPaintManagerUI::LoadResourceFile(file.c_str(), text)) {
    error_ = CDuiString(file + u": cannot be read");
    return nullptr;
  }
  return CreateFromText(text, file.c_str(), pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& text, LPCTSTR fileName,
                                           IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                                           CControlUI* pParent) {
  error_.Empty();
  std::u16string file = fileName ? fileName : u"";
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document.Error()) {
    error_ = CDuiString(file + u":" + Wide(std::to_string(document.ErrorRow())) + u": " +
                        Wide(document.ErrorDesc() ? document.ErrorDesc() : "XML error"));
    return nullptr;
  }
  const TiXmlElement* top = document.RootElement();
  if (!top) {
    error_ = CDuiString(file + u": no root element");
    return nullptr;
  }
  Builder builder(file, pCallback);
  CControlUI* root = std::string(top->Value()) == "Window" ? builder.BuildWindow(top, pManager)
                                                           : builder.BuildControl(top);
  if (!root) {
    error_ = CDuiString(builder.error);
    return nullptr;
  }
  if (pParent) {
    auto* container = static_cast<IContainerUI*>(pParent->GetInterface(DUI_CTR_ICONTAINER));
    if (container) container->Add(root);
  } else if (pManager) {
    root->SetManager(pManager, nullptr);
  }
  return root;
}
