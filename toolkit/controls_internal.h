// Shared by the control files of the toolkit only: the per-class property
// tables and small drawing helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/internal.h"

namespace vx::ui {

// One skin attribute of a class: its name and how it is applied.
template <class T>
struct Property {
  std::u16string_view name;
  AttributeResult (*apply)(T& control, std::u16string_view value);
};

inline AttributeResult BadValue(std::u16string_view name, std::u16string_view value) {
  return AttributeResult::Refused("bad value \"" + Utf8(value) + "\" for attribute \"" + Utf8(name) + "\"");
}

// Looks `name` up in a class's table and applies it; nothing when the class
// has no such attribute.
template <class T, size_t N>
std::optional<AttributeResult> ApplyFromTable(const Property<T> (&table)[N], T& control, std::u16string_view name,
                                              std::u16string_view value) {
  for (const auto& property : table) {
    if (property.name != name) continue;
    AttributeResult result = property.apply(control, value);
    if (!result.Applied() && result.Reason().empty()) return BadValue(name, value);
    return result;
  }
  return std::nullopt;
}

// An image attribute: parsed into the slot, or refused with the parser's
// reason.
inline AttributeResult ImageValue(std::u16string_view text, std::shared_ptr<UIImage>& slot) {
  std::string reason;
  if (ParseImage(text, slot, reason)) return true;
  return AttributeResult::Refused(std::move(reason));
}

void SetMargins(GtkWidget* widget, const RECT& r);
void SetSourceColor(cairo_t* cr, DWORD color);

}  // namespace vx::ui

// The draw handler and the list reach the protected parts of a control.
struct ControlAccess {
  static void Draw(CControlUI* control, cairo_t* cr, int width, int height) {
    control->DrawImages(cr, width, height);
  }
  static const RECT& Padding(const CControlUI* control) { return control->padding_; }
  // The widget if it was made; never makes one.
  static GtkWidget* Widget(const CControlUI* control) { return control->widget_; }
};
