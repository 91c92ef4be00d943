// Buttons and options: pressing, hot and pushed pictures, option groups.
#include "toolkit/accessible_internal.h"
#include "toolkit/controls_internal.h"

using namespace vx::ui;

// ----------------------------------------------------------------------------
// CButtonUI

struct ButtonEvents {
  static gboolean Press(GtkWidget*, GdkEventButton* event, CButtonUI* button) {
    if (event->button != 1) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
      button->pushed_ = true;
      button->Redraw();
    }
    return TRUE;  // the caption behind the button never sees it
  }
  static gboolean Release(GtkWidget* widget, GdkEventButton* event, CButtonUI* button) {
    if (event->button != 1 || !button->pushed_) return FALSE;
    button->pushed_ = false;
    button->Redraw();
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    if (event->x >= 0 && event->y >= 0 && event->x < w && event->y < h && button->enabled_) button->Activate();
    return TRUE;
  }
  static gboolean Crossing(GtkWidget*, GdkEventCrossing* event, CButtonUI* button) {
    button->hot_ = event->type == GDK_ENTER_NOTIFY;
    button->Redraw();
    return FALSE;
  }
};

LPVOID CButtonUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_BUTTON) return this;
  return CLabelUI::GetInterface(pstrName);
}

GtkWidget* CButtonUI::CreateWidget() {
  GtkWidget* box = NewButtonBox();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                 GDK_LEAVE_NOTIFY_MASK);
  CLabelUI::CreateWidget();
  gtk_widget_show(label_);
  gtk_container_add(GTK_CONTAINER(box), label_);
  g_signal_connect(box, "button-press-event", G_CALLBACK(ButtonEvents::Press), this);
  g_signal_connect(box, "button-release-event", G_CALLBACK(ButtonEvents::Release), this);
  g_signal_connect(box, "enter-notify-event", G_CALLBACK(ButtonEvents::Crossing), this);
  g_signal_connect(box, "leave-notify-event", G_CALLBACK(ButtonEvents::Crossing), this);
  return box;
}

bool CButtonUI::Activate() {
  if (!enabled_) return false;
  Notify(u"click");
  return true;
}

// The picture setters are their skin attributes: parsed, then redrawn.
void CButtonUI::SetNormalImage(LPCTSTR pStrImage) { SetAttribute(u"normalimage", pStrImage ? pStrImage : u""); }
void CButtonUI::SetHotImage(LPCTSTR pStrImage) { SetAttribute(u"hotimage", pStrImage ? pStrImage : u""); }
void CButtonUI::SetPushedImage(LPCTSTR pStrImage) { SetAttribute(u"pushedimage", pStrImage ? pStrImage : u""); }
void CButtonUI::SetDisabledImage(LPCTSTR pStrImage) { SetAttribute(u"disabledimage", pStrImage ? pStrImage : u""); }

AttributeResult CButtonUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<CButtonUI> table[] = {
      {u"normalimage", [](CButtonUI& c, std::u16string_view v) -> AttributeResult { return ImageValue(v, c.normalImage_); }},
      {u"hotimage", [](CButtonUI& c, std::u16string_view v) -> AttributeResult { return ImageValue(v, c.hotImage_); }},
      {u"pushedimage", [](CButtonUI& c, std::u16string_view v) -> AttributeResult { return ImageValue(v, c.pushedImage_); }},
      {u"disabledimage",
       [](CButtonUI& c, std::u16string_view v) -> AttributeResult { return ImageValue(v, c.disabledImage_); }},
  };
  std::optional<AttributeResult> result = ApplyFromTable(table, *this, name, value);
  if (!result) return CLabelUI::ApplyAttribute(name, value);
  Redraw();
  return *result;
}

void CButtonUI::DrawImages(void* cairo, int width, int height) {
  CControlUI::DrawImages(cairo, width, height);
  const UIImage* image = normalImage_.get();
  if (!enabled_ && disabledImage_) image = disabledImage_.get();
  else if (pushed_ && pushedImage_) image = pushedImage_.get();
  else if ((pushed_ || hot_) && hotImage_) image = hotImage_.get();
  PaintImage(cairo, image, width, height);
}

// ----------------------------------------------------------------------------
// COptionUI

COptionUI::~COptionUI() {
  if (manager_ && !group_.IsEmpty()) manager_->RemoveOptionGroup(group_, this);
}

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_OPTION) return this;
  return CButtonUI::GetInterface(pstrName);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent) {
  if (manager_ && !group_.IsEmpty()) manager_->RemoveOptionGroup(group_, this);
  CButtonUI::SetManager(pManager, pParent);
  if (manager_ && !group_.IsEmpty()) manager_->AddOptionGroup(group_, this);
}

void COptionUI::SetGroup(LPCTSTR pStrGroupName) {
  std::u16string group = pStrGroupName ? pStrGroupName : u"";
  OnUiThread([&] {
    if (manager_ && !group_.IsEmpty()) manager_->RemoveOptionGroup(group_, this);
    group_ = CDuiString(group);
    if (manager_ && !group_.IsEmpty()) manager_->AddOptionGroup(group_, this);
  });
}

void COptionUI::SetSelectedImage(LPCTSTR pStrImage) { SetAttribute(u"selectedimage", pStrImage ? pStrImage : u""); }

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
  OnUiThread([&] {
    if (selected_ == bSelected) return;
    selected_ = bSelected;
    if (selected_ && manager_ && !group_.IsEmpty()) {
      // The others of the group go quietly; only the new choice is told.
      for (COptionUI* other : manager_->GetOptionGroup(group_)) {
        if (other != this && other->selected_) {
          other->selected_ = false;
          other->Redraw();
          AccessibleSelectionChanged(other, false);
        }
      }
    }
    Redraw();
    AccessibleSelectionChanged(this, selected_);
    if (bTriggerEvent && (group_.IsEmpty() || selected_)) Notify(u"selectchanged");
  });
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  Selected(group_.IsEmpty() ? !selected_ : true, true);
  return true;
}

AttributeResult COptionUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<COptionUI> table[] = {
      {u"selectedimage",
       [](COptionUI& c, std::u16string_view v) -> AttributeResult { return ImageValue(v, c.selectedImage_); }},
      {u"group",
       [](COptionUI& c, std::u16string_view v) -> AttributeResult {
         if (c.manager_ && !c.group_.IsEmpty()) c.manager_->RemoveOptionGroup(c.group_, &c);
         c.group_ = CDuiString(std::u16string(v));
         if (c.manager_ && !c.group_.IsEmpty()) c.manager_->AddOptionGroup(c.group_, &c);
         return true;
       }},
      // The skin's initial state: no notification.
      {u"selected", [](COptionUI& c, std::u16string_view v) -> AttributeResult { return ParseBool(v, c.selected_); }},
  };
  std::optional<AttributeResult> result = ApplyFromTable(table, *this, name, value);
  if (!result) return CButtonUI::ApplyAttribute(name, value);
  Redraw();
  return *result;
}

void COptionUI::DrawImages(void* cairo, int width, int height) {
  if (selected_ && selectedImage_) {
    CControlUI::DrawImages(cairo, width, height);
    PaintImage(cairo, selectedImage_.get(), width, height);
    return;
  }
  CButtonUI::DrawImages(cairo, width, height);
}
