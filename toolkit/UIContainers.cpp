// Containers, the two box layouts, list rows and the tab layout.
#include <algorithm>

#include "toolkit/accessible_internal.h"
#include "toolkit/controls_internal.h"

using namespace vx::ui;

// ----------------------------------------------------------------------------
// Containers

CContainerUI::~CContainerUI() {
  for (CControlUI* item : items_) delete item;
  items_.clear();
}

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
  if (!pstrName) return nullptr;
  std::u16string_view name(pstrName);
  if (name == DUI_CTR_ICONTAINER) return static_cast<IContainerUI*>(this);
  if (name == DUI_CTR_CONTAINER) return this;
  return CControlUI::GetInterface(pstrName);
}

GtkWidget* CContainerUI::CreateWidget() {
  box_ = gtk_box_new(horizontal_ ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, childPadding_);
  return box_;
}

GtkWidget* CContainerUI::ChildBox() { return box_; }

void CContainerUI::OnWidgetCreated() {
  gtk_container_set_border_width(GTK_CONTAINER(box_), static_cast<guint>(inset_));
  for (size_t i = 0; i < items_.size(); ++i) PlaceChild(items_[i], static_cast<int>(i));
  ChildrenChanged();
}

void CContainerUI::PlaceChild(CControlUI* child, int index) {
  GtkWidget* w = child->GetWidget();
  bool fixed = horizontal_ ? child->GetFixedWidth() > 0 : child->GetFixedHeight() > 0;
  GtkWidget* box = ChildBox();
  gtk_box_pack_start(GTK_BOX(box), w, !fixed, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(box), w, index);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
  if (iIndex < 0 || iIndex >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(iIndex)];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
  auto it = std::find(items_.begin(), items_.end(), pControl);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex) {
  bool ok = false;
  OnUiThread([&] {
    int from = GetItemIndex(pControl);
    if (from < 0 || iIndex < 0 || iIndex >= static_cast<int>(items_.size())) return;
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + iIndex, pControl);
    if (widget_ && GTK_IS_BOX(ChildBox())) gtk_box_reorder_child(GTK_BOX(ChildBox()), pControl->GetWidget(), iIndex);
    ChildrenChanged();
    ok = true;
  });
  return ok;
}

int CContainerUI::GetCount() const { return static_cast<int>(items_.size()); }

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!pControl) return false;
  bool ok = false;
  OnUiThread([&] {
    if (iIndex < 0 || iIndex > static_cast<int>(items_.size())) return;
    items_.insert(items_.begin() + iIndex, pControl);
    pControl->SetManager(manager_, this);
    if (widget_) PlaceChild(pControl, iIndex);
    ChildrenChanged();
    ok = true;
  });
  return ok;
}

bool CContainerUI::Remove(CControlUI* pControl) {
  bool ok = false;
  OnUiThread([&] {
    int index = GetItemIndex(pControl);
    if (index < 0) return;
    items_.erase(items_.begin() + index);
    delete pControl;  // takes its widget out of ours
    ChildrenChanged();
    ok = true;
  });
  return ok;
}

bool CContainerUI::RemoveAt(int iIndex) {
  CControlUI* item = GetItemAt(iIndex);
  return item && Remove(item);
}

void CContainerUI::RemoveAll() {
  OnUiThread([&] {
    std::vector<CControlUI*> items;
    items.swap(items_);
    for (CControlUI* item : items) delete item;
    ChildrenChanged();
  });
}

CControlUI* CContainerUI::FindSubControl(LPCTSTR pstrName) {
  if (!pstrName) return nullptr;
  return FindControlByName(this, pstrName);
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent) {
  CControlUI::SetManager(pManager, pParent);
  for (CControlUI* item : items_) item->SetManager(pManager, this);
}

AttributeResult CContainerUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<CContainerUI> table[] = {
      {u"childpadding",
       [](CContainerUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseInt(v, c.childPadding_) || c.childPadding_ < 0) return false;
         if (c.box_ && GTK_IS_BOX(c.box_)) gtk_box_set_spacing(GTK_BOX(c.box_), c.childPadding_);
         return true;
       }},
      {u"inset",
       [](CContainerUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseInt(v, c.inset_) || c.inset_ < 0) return false;
         if (c.box_) gtk_container_set_border_width(GTK_CONTAINER(c.box_), static_cast<guint>(c.inset_));
         return true;
       }},
  };
  std::optional<AttributeResult> result = ApplyFromTable(table, *this, name, value);
  if (!result) return CControlUI::ApplyAttribute(name, value);
  return *result;
}

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_VERTICALLAYOUT) return this;
  return CContainerUI::GetInterface(pstrName);
}

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_HORIZONTALLAYOUT) return this;
  return CContainerUI::GetInterface(pstrName);
}

LPVOID CListContainerElementUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_LISTCONTAINERELEMENT) return this;
  return CHorizontalLayoutUI::GetInterface(pstrName);
}

// The same box, read by a screen reader as a row of its list.
GtkWidget* CListContainerElementUI::CreateWidget() {
  box_ = NewRowBox(horizontal_ ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, childPadding_);
  return box_;
}

// ----------------------------------------------------------------------------
// CTabLayoutUI

LPVOID CTabLayoutUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_TABLAYOUT) return this;
  return CContainerUI::GetInterface(pstrName);
}

GtkWidget* CTabLayoutUI::CreateWidget() {
  box_ = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(box_), GTK_STACK_TRANSITION_TYPE_NONE);
  return box_;
}

namespace {
// A page shown after it was selected while hidden becomes the one on view.
void OnPageVisibility(GtkWidget*, GParamSpec*, gpointer data) {
  static_cast<CTabLayoutUI*>(data)->SelectItem(static_cast<CTabLayoutUI*>(data)->GetCurSel());
}
}  // namespace

CTabLayoutUI::~CTabLayoutUI() {
  // The pages go after this part of the layout: they must not call back.
  for (CControlUI* item : items_) {
    GtkWidget* page = item->GetWidget();
    g_signal_handlers_disconnect_by_func(page, reinterpret_cast<gpointer>(OnPageVisibility), this);
  }
}

void CTabLayoutUI::PlaceChild(CControlUI* child, int) {
  GtkWidget* page = child->GetWidget();
  gtk_container_add(GTK_CONTAINER(box_), page);
  g_signal_connect(page, "notify::visible", G_CALLBACK(OnPageVisibility), this);
}

void CTabLayoutUI::ChildrenChanged() {
  if (!box_ || items_.empty()) return;
  if (current_ >= static_cast<int>(items_.size())) current_ = 0;
  GtkWidget* page = items_[static_cast<size_t>(current_)]->GetWidget();
  if (gtk_widget_get_visible(page)) gtk_stack_set_visible_child(GTK_STACK(box_), page);
}

bool CTabLayoutUI::SelectItem(int iIndex) {
  bool ok = false;
  OnUiThread([&] {
    if (iIndex < 0 || iIndex >= static_cast<int>(items_.size())) return;
    current_ = iIndex;
    ChildrenChanged();
    ok = true;
  });
  return ok;
}

AttributeResult CTabLayoutUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  if (name == u"selectedid") {
    if (!ParseInt(value, current_) || current_ < 0) return BadValue(name, value);
    ChildrenChanged();
    return true;
  }
  return CContainerUI::ApplyAttribute(name, value);
}
