// The progress bar: a bar drawn to the value with its text floating over it.
#include <algorithm>

#include "toolkit/accessible_internal.h"
#include "toolkit/controls_internal.h"

using namespace vx::ui;

// ----------------------------------------------------------------------------
// CProgressUI

LPVOID CProgressUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_PROGRESS) return this;
  return CLabelUI::GetInterface(pstrName);
}

// The text floats over the bar: the bar's height is the skin's, however
// tall the font.
GtkWidget* CProgressUI::CreateWidget() {
  GtkWidget* overlay = NewProgressOverlay();
  GtkWidget* bar = gtk_drawing_area_new();
  gtk_widget_set_size_request(bar, -1, 1);
  gtk_widget_show(bar);
  gtk_container_add(GTK_CONTAINER(overlay), bar);
  GtkWidget* label = CLabelUI::CreateWidget();
  gtk_widget_show(label);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label, TRUE);
  return overlay;
}

void CProgressUI::SetMinValue(int nMin) {
  OnUiThread([&] {
    min_ = nMin;
    Redraw();
    AccessibleValueChanged(this);
  });
}

void CProgressUI::SetMaxValue(int nMax) {
  OnUiThread([&] {
    max_ = nMax;
    Redraw();
    AccessibleValueChanged(this);
  });
}

void CProgressUI::SetValue(int nValue) {
  OnUiThread([&] {
    if (nValue == value_ || nValue < min_ || nValue > max_) return;
    value_ = nValue;
    Redraw();
    AccessibleValueChanged(this);
  });
}

void CProgressUI::SetForeImage(LPCTSTR pStrImage) { SetAttribute(u"foreimage", pStrImage ? pStrImage : u""); }

AttributeResult CProgressUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<CProgressUI> table[] = {
      {u"min", [](CProgressUI& c, std::u16string_view v) -> AttributeResult { return ParseInt(v, c.min_); }},
      {u"max", [](CProgressUI& c, std::u16string_view v) -> AttributeResult { return ParseInt(v, c.max_); }},
      {u"value", [](CProgressUI& c, std::u16string_view v) -> AttributeResult { return ParseInt(v, c.value_); }},
      {u"forecolor", [](CProgressUI& c, std::u16string_view v) -> AttributeResult { return ParseColor(v, c.foreColor_); }},
      {u"foreimage", [](CProgressUI& c, std::u16string_view v) -> AttributeResult { return ImageValue(v, c.foreImage_); }},
  };
  std::optional<AttributeResult> result = ApplyFromTable(table, *this, name, value);
  if (!result) return CLabelUI::ApplyAttribute(name, value);
  Redraw();
  return *result;
}

void CProgressUI::DrawImages(void* cairo, int width, int height) {
  // The floating text has a window of its own that may reach past the bar;
  // the bar paints inside its own size only.
  auto* clip = static_cast<cairo_t*>(cairo);
  cairo_rectangle(clip, 0, 0, width, height);
  cairo_clip(clip);
  CControlUI::DrawImages(cairo, width, height);
  if (max_ <= min_) return;
  double fraction = static_cast<double>(std::clamp(value_, min_, max_) - min_) / (max_ - min_);
  int filled = static_cast<int>(width * fraction);
  if (filled <= 0) return;
  auto* cr = static_cast<cairo_t*>(cairo);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, filled, height);
  cairo_clip(cr);
  if (foreImage_) {
    PaintImage(cairo, foreImage_.get(), width, height);
  } else {
    SetSourceColor(cr, foreColor_);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}
