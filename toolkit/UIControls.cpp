// The controls over GTK widgets.
#include <algorithm>

#include "toolkit/internal.h"

using namespace vx::ui;

namespace {
// Holds the last attribute error for the calling thread only. It is cleared before an attribute is
// applied and filled by ApplyFromTable, by ParseImage and by the unknown-attribute path.
thread_local std::string attributeError;
}  // namespace

// Returns a reference, so code elsewhere reads and clears the same per-thread slot that this file
// writes.
std::string& vx::ui::AttributeError() { return attributeError; }

namespace {

// One skin attribute of a class: its name and how it is applied.
template <class T>
struct Property {
  // Compared exactly against the attribute name given by the skin or caller.
  std::u16string_view name;
  // Stores the parsed value into the control and pushes it to the widget. It returns false when
  // the value does not parse.
  bool (*apply)(T& control, std::u16string_view value);
};

// Looks `name` up in a class's table; 0 not there, 1 applied, -1 bad value.
template <class T, size_t N>
int ApplyFromTable(const Property<T> (&table)[N], T& control, std::u16string_view name,
                   std::u16string_view value) {
  // A linear scan in table order, so if a name appeared twice only its first entry would ever run.
  for (const auto& property : table) {
    if (property.name != name) continue;
    if (property.apply(control, value)) return 1;
    // A message already set by the apply function, such as one from ParseImage, is more specific
    // and is kept. Otherwise a generic one is built: "abc" for width gives: bad value "abc" for
    // attribute "width".
    if (attributeError.empty())
      attributeError = "bad value \"" + Utf8(value) + "\" for attribute \"" + Utf8(name) + "\"";
    return -1;
  }
  // 0 tells the caller to fall back to its base class's table.
  return 0;
}

// Declared here; its body follows ControlAccess, which it calls.
gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data);

// The padding rectangle becomes the four GTK margins. Start and end follow the text direction, so
// left is the start margin in left-to-right locales.
void SetMargins(GtkWidget* widget, const RECT& r) {
  gtk_widget_set_margin_start(widget, r.left);
  gtk_widget_set_margin_top(widget, r.top);
  gtk_widget_set_margin_end(widget, r.right);
  gtk_widget_set_margin_bottom(widget, r.bottom);
}

// The color is packed as 0xAARRGGBB and each byte is scaled to 0..1. For example, 0x80FF0000 gives
// red 1.0, green 0, blue 0 and alpha 128/255, about 0.5.
void SetSourceColor(cairo_t* cr, DWORD color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0);
}

// A depth-first, pre-order search. The control itself is tested first, then each child in index
// order, and the first match wins. A control that does not answer the container interface ends the
// search at itself.
CControlUI* FindInTree(CControlUI* control, std::u16string_view name) {
  if (!control) return nullptr;
  if (control->GetName() == name) return control;
  // This works because CContainerUI::GetInterface returns the pointer already cast to IContainerUI
  // for this name.
  auto* container = static_cast<IContainerUI*>(control->GetInterface(DUI_CTR_ICONTAINER));
  if (!container) return nullptr;
  for (int i = 0; i < container->GetCount(); ++i)
    if (CControlUI* found = FindInTree(container->GetItemAt(i), name)) return found;
  return nullptr;
}

}  // namespace

// The draw handler reaches the protected painting of a control.
struct ControlAccess {
  // Passes the widget's allocated size, so background fills and images cover the whole widget.
  static void Draw(CControlUI* control, cairo_t* cr, int width, int height) {
    control->DrawImages(cr, width, height);
  }
  // Read by CListUI::RowHeight to add a fixed-height row's top and bottom margins.
  static const RECT& Padding(const CControlUI* control) { return control->padding_; }
};

namespace {
// The data is the control given at g_signal_connect in GetWidget. The destructor disconnects every
// handler carrying that pointer, so this never runs for a freed control.
gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  ControlAccess::Draw(static_cast<CControlUI*>(data), cr, gtk_widget_get_allocated_width(widget),
                      gtk_widget_get_allocated_height(widget));
  return FALSE;  // then the widget draws its text and children
}
}  // namespace

// ----------------------------------------------------------------------------
// CControlUI

CControlUI::CControlUI() = default;

// Clears the back-pointer first, so code that reads "vx-control" from the widget
// (CListUI::UpdateRows) cannot reach a dying control. It then drops the handlers that carry this
// pointer, destroys the widget so it leaves its parent, and releases the reference taken by
// g_object_ref_sink in GetWidget.
CControlUI::~CControlUI() {
  if (widget_) {
    g_object_set_data(G_OBJECT(widget_), "vx-control", nullptr);
    g_signal_handlers_disconnect_by_data(widget_, this);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
  }
}

LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
  // Each class answers its own name and defers to its base. A query for any class in the chain
  // therefore returns the object, and a null name returns null.
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_CONTROL) return this;
  return nullptr;
}

void CControlUI::OnUiThread(const std::function<void()>& call) const {
  // Runs the call directly when there is no manager, no paint window, the window is gone, or the
  // caller is already on the window's thread. Otherwise the call is handed to CallOnWindowThread.
  // Callers read the results the call writes (ok, error) right after this returns.
  HWND hwnd = manager_ ? manager_->GetPaintWindow() : nullptr;
  if (!hwnd || OnWindowThread() || !IsWindow(hwnd)) {
    call();
    return;
  }
  vx::win32::CallOnWindowThread(hwnd, [&] {
    call();
    return LRESULT{0};
  });
}

GtkWidget* CControlUI::GetWidget() {
  // The widget is built lazily on first use. Setters called before then only store their field,
  // and this block replays every stored field onto the new widget.
  if (!widget_) {
    EnsureGtk();
    widget_ = CreateWidget();
    // The control holds its own reference, so the widget survives being taken out of a parent (as
    // list rows are). The destructor releases it.
    g_object_ref_sink(widget_);
    g_object_set_data(G_OBJECT(widget_), "vx-control", this);
    g_signal_connect(widget_, "draw", G_CALLBACK(OnDraw), this);
    ApplySize();
    SetMargins(widget_, padding_);
    gtk_widget_set_sensitive(widget_, enabled_);
    if (!toolTip_.IsEmpty()) gtk_widget_set_tooltip_text(widget_, Utf8(toolTip_.str()).c_str());
    if (GtkWidget* label = TextWidget()) gtk_label_set_text(GTK_LABEL(label), Utf8(text_.str()).c_str());
    ApplyTextStyle();
    gtk_widget_set_visible(widget_, visible_);
    // Runs last, so subclasses see a fully configured widget. Containers place their children
    // here.
    OnWidgetCreated();
  }
  return widget_;
}

// The base control shows nothing of its own; all its content comes from the draw handler.
GtkWidget* CControlUI::CreateWidget() { return gtk_drawing_area_new(); }

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent) {
  // The base only stores the pointers. Containers and options extend this to pass the manager down
  // and to re-register groups.
  manager_ = pManager;
  parent_ = pParent;
}

void CControlUI::Notify(LPCTSTR type, WPARAM wParam, LPARAM lParam) {
  // Without a manager the notification is dropped.
  if (manager_) manager_->SendNotify(this, type, wParam, lParam, false);
}

CDuiString CControlUI::GetText() const { return text_; }

void CControlUI::SetText(LPCTSTR pstrText) {
  // A null pointer becomes empty text.
  std::u16string text = pstrText ? pstrText : u"";
  OnUiThread([&] {
    text_ = CDuiString(text);
    // Before the widget exists, only text_ changes; GetWidget copies it into the label when it
    // builds the widget.
    if (!widget_) return;
    // Only controls with a label widget show text. For the others the text only affects the
    // redraw.
    if (GtkWidget* label = TextWidget()) gtk_label_set_text(GTK_LABEL(label), Utf8(text).c_str());
    Redraw();
  });
}

void CControlUI::SetVisible(bool bVisible) {
  OnUiThread([&] {
    visible_ = bVisible;
    if (widget_) gtk_widget_set_visible(widget_, bVisible);
  });
}

void CControlUI::SetEnabled(bool bEnable) {
  OnUiThread([&] {
    enabled_ = bEnable;
    if (widget_) gtk_widget_set_sensitive(widget_, bEnable);
    Redraw();
  });
}

// Goes through the attribute path, so image syntax and error messages match the skin's "bkimage".
void CControlUI::SetBkImage(LPCTSTR pStrImage) { SetAttribute(u"bkimage", pStrImage ? pStrImage : u""); }

void CControlUI::SetBkColor(DWORD dwColor) {
  OnUiThread([&] {
    // DrawImages paints this only when its alpha byte is non-zero, so 0x00RRGGBB draws nothing.
    bkColor_ = dwColor;
    Redraw();
  });
}

void CControlUI::SetTextColor(DWORD dwColor) {
  OnUiThread([&] {
    textColor_ = dwColor;
    ApplyTextStyle();
  });
}

void CControlUI::SetFixedWidth(int cx) {
  OnUiThread([&] {
    // A value of 0 or below means no fixed width; ApplySize then asks GTK for the natural width.
    width_ = cx;
    ApplySize();
  });
}

void CControlUI::SetFixedHeight(int cy) {
  OnUiThread([&] {
    height_ = cy;
    ApplySize();
  });
}

void CControlUI::SetToolTip(LPCTSTR pstrText) {
  std::u16string text = pstrText ? pstrText : u"";
  OnUiThread([&] {
    toolTip_ = CDuiString(text);
    // An empty text passes nullptr, which removes the tooltip.
    if (widget_) gtk_widget_set_tooltip_text(widget_, text.empty() ? nullptr : Utf8(text).c_str());
  });
}

// The error slot is thread-local. When the work runs on the window thread, its message lands in
// that thread's slot, so it is copied into the local error and then written into the caller's
// slot. On success the caller's slot is cleared.
bool CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  std::u16string name = pstrName ? pstrName : u"";
  std::u16string value = pstrValue ? pstrValue : u"";
  bool ok = false;
  std::string error;
  OnUiThread([&] {
    attributeError.clear();
    ok = ApplyAttribute(name, value);
    error = attributeError;
  });
  attributeError = ok ? std::string() : error;
  return ok;
}

// Reads the calling thread's slot, which SetAttribute has just set or cleared.
CDuiString CControlUI::LastAttributeError() { return CDuiString(Wide(attributeError)); }

bool CControlUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  // The table is built once, on first call. Each entry stores into its field and updates the
  // widget only if it already exists.
  static const Property<CControlUI> table[] = {
      {u"name", [](CControlUI& c, std::u16string_view v) { return c.name_ = CDuiString(std::u16string(v)), true; }},
      {u"text",
       [](CControlUI& c, std::u16string_view v) {
         c.text_ = CDuiString(std::u16string(v));
         if (c.widget_)
           if (GtkWidget* label = c.TextWidget()) gtk_label_set_text(GTK_LABEL(label), Utf8(v).c_str());
         c.Redraw();
         return true;
       }},
      {u"tooltip",
       [](CControlUI& c, std::u16string_view v) {
         c.toolTip_ = CDuiString(std::u16string(v));
         if (c.widget_) gtk_widget_set_tooltip_text(c.widget_, v.empty() ? nullptr : Utf8(v).c_str());
         return true;
       }},
      {u"width",
       [](CControlUI& c, std::u16string_view v) {
         // Negative widths are rejected. A width of 0 is accepted and means natural width.
         if (!ParseInt(v, c.width_) || c.width_ < 0) return false;
         c.ApplySize();
         return true;
       }},
      {u"height",
       [](CControlUI& c, std::u16string_view v) {
         if (!ParseInt(v, c.height_) || c.height_ < 0) return false;
         c.ApplySize();
         return true;
       }},
      {u"padding",
       [](CControlUI& c, std::u16string_view v) {
         // Padding needs no ApplySize, because GTK margins are separate from the size request.
         if (!ParseRect(v, c.padding_)) return false;
         if (c.widget_) SetMargins(c.widget_, c.padding_);
         return true;
       }},
      {u"visible",
       [](CControlUI& c, std::u16string_view v) {
         if (!ParseBool(v, c.visible_)) return false;
         if (c.widget_) gtk_widget_set_visible(c.widget_, c.visible_);
         return true;
       }},
      {u"enabled",
       [](CControlUI& c, std::u16string_view v) {
         if (!ParseBool(v, c.enabled_)) return false;
         if (c.widget_) gtk_widget_set_sensitive(c.widget_, c.enabled_);
         return true;
       }},
      {u"bkcolor",
       [](CControlUI& c, std::u16string_view v) {
         if (!ParseColor(v, c.bkColor_)) return false;
         c.Redraw();
         return true;
       }},
      {u"bkimage",
       [](CControlUI& c, std::u16string_view v) {
         // ParseImage may write its own message into attributeError, which ApplyFromTable then
         // keeps. The text form is stored only after the parse succeeds.
         if (!ParseImage(v, c.bkImage_, attributeError)) return false;
         c.bkImageText_ = CDuiString(std::u16string(v));
         c.Redraw();
         return true;
       }},
      {u"textcolor",
       [](CControlUI& c, std::u16string_view v) {
         if (!ParseColor(v, c.textColor_)) return false;
         c.ApplyTextStyle();
         return true;
       }},
      {u"font",
       [](CControlUI& c, std::u16string_view v) {
         // Any string is accepted here. ApplyTextStyle hands it to Pango as a font description,
         // such as "Sans Bold 12".
         c.font_ = CDuiString(std::u16string(v));
         c.ApplyTextStyle();
         return true;
       }},
      {u"align",
       [](CControlUI& c, std::u16string_view v) {
         // Stored as -1, 0 or 1. ApplyTextStyle maps these to label xalign 0, 0.5 and 1.
         if (v == u"left") c.align_ = -1;
         else if (v == u"center") c.align_ = 0;
         else if (v == u"right") c.align_ = 1;
         else return false;
         c.ApplyTextStyle();
         return true;
       }},
  };
  int result = ApplyFromTable(table, *this, name, value);
  // Subclasses fall back to this table last, so an unknown name ends here no matter which class
  // was asked.
  if (result == 0) attributeError = "unknown attribute \"" + Utf8(name) + "\" on " + Utf8(GetClass());
  return result == 1;
}

void CControlUI::ApplySize() {
  // -1 tells GTK that the dimension has no request. For example, width 0 and height 24 requests
  // (-1, 24).
  if (widget_) gtk_widget_set_size_request(widget_, width_ > 0 ? width_ : -1, height_ > 0 ? height_ : -1);
}

void CControlUI::ApplyTextStyle() {
  if (!widget_) return;
  GtkWidget* label = TextWidget();
  if (!label) return;
  // A fresh attribute list replaces the label's previous one on every call, so color, alpha and
  // font are always set together.
  PangoAttrList* attrs = pango_attr_list_new();
  // Widens each 8-bit channel to Pango's 16 bits by multiplying by 257: 0xFF gives 65535 and 0x80
  // gives 32896.
  pango_attr_list_insert(attrs, pango_attr_foreground_new(static_cast<guint16>(((textColor_ >> 16) & 0xFF) * 257),
                                                          static_cast<guint16>(((textColor_ >> 8) & 0xFF) * 257),
                                                          static_cast<guint16>((textColor_ & 0xFF) * 257)));
  // The alpha comes from the top byte, so a text color with alpha 0 draws invisible text.
  pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(static_cast<guint16>(((textColor_ >> 24) & 0xFF) * 257)));
  if (!font_.IsEmpty()) {
    PangoFontDescription* desc = pango_font_description_from_string(Utf8(font_.str()).c_str());
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(desc));
    // Pango copies the description into the attribute, so the local one is freed here.
    pango_font_description_free(desc);
  }
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
  // Maps align_ -1, 0 and 1 to xalign 0.0, 0.5 and 1.0.
  gtk_label_set_xalign(GTK_LABEL(label), align_ < 0 ? 0.0f : align_ > 0 ? 1.0f : 0.5f);
}

void CControlUI::Redraw() {
  if (widget_) gtk_widget_queue_draw(widget_);
}

void CControlUI::DrawImages(void* cairo, int width, int height) {
  auto* cr = static_cast<cairo_t*>(cairo);
  // A background color is painted only when its alpha byte is non-zero; the background image then
  // goes on top.
  if (bkColor_ >> 24) {
    SetSourceColor(cr, bkColor_);
    cairo_paint(cr);
  }
  PaintImage(cr, bkImage_.get(), width, height);
}

void CControlUI::PaintImage(void* cairo, const UIImage* image, int width, int height) {
  // Draws nothing when there is no image or the file cannot be loaded.
  if (!image) return;
  GdkPixbuf* pixbuf = LoadImageFile(image->file);
  if (!pixbuf) return;
  auto* cr = static_cast<cairo_t*>(cairo);
  // With no source rectangle the whole image is used; with no dest rectangle the whole widget is
  // used. The source is scaled onto the dest, so a 10x10 source drawn into a 100x50 dest is scaled
  // by 10 across and 5 down.
  RECT src = image->hasSource ? image->source
                              : RECT{0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  RECT dst = image->hasDest ? image->dest : RECT{0, 0, width, height};
  int sw = src.right - src.left, sh = src.bottom - src.top;
  int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  // Empty or inverted rectangles draw nothing, which also avoids dividing by zero in the scale
  // below.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dst.left, dst.top);
  cairo_scale(cr, static_cast<double>(dw) / sw, static_cast<double>(dh) / sh);
  // The negative source offset puts the source rectangle's corner at the dest origin after the
  // translate and scale.
  gdk_cairo_set_source_pixbuf(cr, pixbuf, -src.left, -src.top);
  // Disabled controls draw their images at half opacity.
  if (enabled_) cairo_paint(cr);
  else cairo_paint_with_alpha(cr, 0.5);
  cairo_restore(cr);
}

// ----------------------------------------------------------------------------
// CLabelUI

LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
  // A label answers its own name, then everything a plain control answers.
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_LABEL) return this;
  return CControlUI::GetInterface(pstrName);
}

// Inner widgets are held too: a window that goes first destroys them with
// it, and the control must not be left pointing at freed ones.
CLabelUI::~CLabelUI() {
  // Releases the extra reference taken in CreateWidget. This runs before ~CControlUI, which
  // destroys the outer widget.
  if (label_) g_object_unref(label_);
}

GtkWidget* CLabelUI::CreateWidget() {
  // The pointer is kept in label_ so that subclasses can wrap the label in other widgets.
  label_ = gtk_label_new(nullptr);
  g_object_ref_sink(label_);
  gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
  // Long captions stay on one line and are cut with an ellipsis at the end.
  gtk_label_set_single_line_mode(GTK_LABEL(label_), TRUE);
  return label_;
}

// ----------------------------------------------------------------------------
// CButtonUI

struct ButtonEvents {
  static gboolean Press(GtkWidget*, GdkEventButton* event, CButtonUI* button) {
    // Only the left button counts. Double-click and triple-click events are still claimed but do
    // not set the pushed state.
    if (event->button != 1) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
      button->pushed_ = true;
      button->Redraw();
    }
    return TRUE;  // the caption behind the button never sees it
  }
  static gboolean Release(GtkWidget* widget, GdkEventButton* event, CButtonUI* button) {
    // A release counts only when the press started on this button.
    if (event->button != 1 || !button->pushed_) return FALSE;
    button->pushed_ = false;
    button->Redraw();
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    // A click fires only when the pointer is still inside the widget and the button is enabled.
    // For a button 80 by 24, a release at x = 85 clears pushed_ but does not click, so dragging
    // off cancels.
    if (event->x >= 0 && event->y >= 0 && event->x < w && event->y < h && button->enabled_) button->Activate();
    return TRUE;
  }
  static gboolean Crossing(GtkWidget*, GdkEventCrossing* event, CButtonUI* button) {
    // Enter sets the hot state and leave clears it. Returning FALSE lets other handlers see the
    // crossing too.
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
  GtkWidget* box = gtk_event_box_new();
  // The event box has no window of its own. It catches the mouse events listed below, while the
  // label inside it draws the caption.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                 GDK_LEAVE_NOTIFY_MASK);
  // Builds the inner label and sets label_; the box, not the label, becomes the control's widget.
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
  // A disabled button never sends "click".
  if (!enabled_) return false;
  Notify(u"click");
  return true;
}

// Redraws even when the parse fails. The result is returned here, but the setters below drop it.
bool CButtonUI::SetImage(std::shared_ptr<UIImage>& slot, LPCTSTR text) {
  bool ok = false;
  std::u16string value = text ? text : u"";
  OnUiThread([&] {
    attributeError.clear();
    ok = ParseImage(value, slot, attributeError);
    Redraw();
  });
  return ok;
}

void CButtonUI::SetNormalImage(LPCTSTR pStrImage) { SetImage(normalImage_, pStrImage); }
void CButtonUI::SetHotImage(LPCTSTR pStrImage) { SetImage(hotImage_, pStrImage); }
void CButtonUI::SetPushedImage(LPCTSTR pStrImage) { SetImage(pushedImage_, pStrImage); }
void CButtonUI::SetDisabledImage(LPCTSTR pStrImage) { SetImage(disabledImage_, pStrImage); }

// These entries only parse images into slots. A matched name triggers one redraw whether or not
// its value parsed; any other name goes to the label and base tables.
bool CButtonUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<CButtonUI> table[] = {
      {u"normalimage", [](CButtonUI& c, std::u16string_view v) { return ParseImage(v, c.normalImage_, attributeError); }},
      {u"hotimage", [](CButtonUI& c, std::u16string_view v) { return ParseImage(v, c.hotImage_, attributeError); }},
      {u"pushedimage", [](CButtonUI& c, std::u16string_view v) { return ParseImage(v, c.pushedImage_, attributeError); }},
      {u"disabledimage",
       [](CButtonUI& c, std::u16string_view v) { return ParseImage(v, c.disabledImage_, attributeError); }},
  };
  int result = ApplyFromTable(table, *this, name, value);
  if (result == 0) return CLabelUI::ApplyAttribute(name, value);
  Redraw();
  return result == 1;
}

// The background comes first, then a single state image. The order of precedence is disabled, then
// pushed, then hot, then normal, and each step falls through when its image is unset. A pushed
// button with only hot and normal images shows the hot one.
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
  // Leaves its group, so the manager's list keeps no pointer to a freed option.
  if (manager_ && !group_.IsEmpty()) manager_->RemoveOptionGroup(group_, this);
}

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_OPTION) return this;
  return CButtonUI::GetInterface(pstrName);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent) {
  // Unregisters from the old manager before switching, then joins the same group under the new
  // one.
  if (manager_ && !group_.IsEmpty()) manager_->RemoveOptionGroup(group_, this);
  CButtonUI::SetManager(pManager, pParent);
  if (manager_ && !group_.IsEmpty()) manager_->AddOptionGroup(group_, this);
}

void COptionUI::SetGroup(LPCTSTR pStrGroupName) {
  std::u16string group = pStrGroupName ? pStrGroupName : u"";
  OnUiThread([&] {
    // The option leaves the old group before the name changes, because the removal needs the old
    // name.
    if (manager_ && !group_.IsEmpty()) manager_->RemoveOptionGroup(group_, this);
    group_ = CDuiString(group);
    if (manager_ && !group_.IsEmpty()) manager_->AddOptionGroup(group_, this);
  });
}

void COptionUI::SetSelectedImage(LPCTSTR pStrImage) { SetImage(selectedImage_, pStrImage); }

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
  OnUiThread([&] {
    // Setting the current state again does nothing and sends no notification.
    if (selected_ == bSelected) return;
    selected_ = bSelected;
    if (selected_ && manager_ && !group_.IsEmpty()) {
      // The others of the group go quietly; only the new choice is told.
      for (COptionUI* other : manager_->GetOptionGroup(group_)) {
        if (other != this && other->selected_) {
          other->selected_ = false;
          other->Redraw();
        }
      }
    }
    Redraw();
    // In a group, only a selection is reported; a deselection is not. An ungrouped option reports
    // both.
    if (bTriggerEvent && (group_.IsEmpty() || selected_)) Notify(u"selectchanged");
  });
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  // An ungrouped option toggles. A grouped one always asks for selection, so clicking an option
  // that is already selected changes nothing and sends nothing.
  Selected(group_.IsEmpty() ? !selected_ : true, true);
  return true;
}

bool COptionUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<COptionUI> table[] = {
      {u"selectedimage",
       [](COptionUI& c, std::u16string_view v) { return ParseImage(v, c.selectedImage_, attributeError); }},
      {u"group",
       [](COptionUI& c, std::u16string_view v) {
         // Same order as SetGroup: the option leaves under the old name and joins under the new
         // one.
         if (c.manager_ && !c.group_.IsEmpty()) c.manager_->RemoveOptionGroup(c.group_, &c);
         c.group_ = CDuiString(std::u16string(v));
         if (c.manager_ && !c.group_.IsEmpty()) c.manager_->AddOptionGroup(c.group_, &c);
         return true;
       }},
      // The skin's initial state: no notification.
      {u"selected", [](COptionUI& c, std::u16string_view v) { return ParseBool(v, c.selected_); }},
  };
  int result = ApplyFromTable(table, *this, name, value);
  if (result == 0) return CButtonUI::ApplyAttribute(name, value);
  Redraw();
  return result == 1;
}

void COptionUI::DrawImages(void* cairo, int width, int height) {
  // A selected option with a selected image shows only that image over the background, in place of
  // the state images.
  if (selected_ && selectedImage_) {
    CControlUI::DrawImages(cairo, width, height);
    PaintImage(cairo, selectedImage_.get(), width, height);
    return;
  }
  CButtonUI::DrawImages(cairo, width, height);
}

// ----------------------------------------------------------------------------
// CProgressUI

LPVOID CProgressUI::GetInterface(LPCTSTR pstrName) {
  // A progress bar answers its own name, then the label's chain.
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_PROGRESS) return this;
  return CLabelUI::GetInterface(pstrName);
}

// The text floats over the bar: the bar's height is the skin's, however
// tall the font.
GtkWidget* CProgressUI::CreateWidget() {
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* bar = gtk_drawing_area_new();
  // The bar's minimum height is 1, so the control's fixed height, not the label's font, decides
  // the height.
  gtk_widget_set_size_request(bar, -1, 1);
  gtk_widget_show(bar);
  gtk_container_add(GTK_CONTAINER(overlay), bar);
  GtkWidget* label = CLabelUI::CreateWidget();
  gtk_widget_show(label);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
  // The label lets mouse input through to whatever lies beneath it.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label, TRUE);
  return overlay;
}

void CProgressUI::SetMinValue(int nMin) {
  OnUiThread([&] {
    min_ = nMin;
    Redraw();
  });
}

void CProgressUI::SetMaxValue(int nMax) {
  OnUiThread([&] {
    max_ = nMax;
    Redraw();
  });
}

void CProgressUI::SetValue(int nValue) {
  OnUiThread([&] {
    // Values outside the range are ignored, not clamped, and an unchanged value skips the redraw.
    if (nValue == value_ || nValue < min_ || nValue > max_) return;
    value_ = nValue;
    Redraw();
  });
}

void CProgressUI::SetForeImage(LPCTSTR pStrImage) {
  std::u16string value = pStrImage ? pStrImage : u"";
  OnUiThread([&] {
    attributeError.clear();
    // The parse result is not returned; any message stays in the window thread's error slot.
    ParseImage(value, foreImage_, attributeError);
    Redraw();
  });
}

bool CProgressUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  // The skin's values are stored without range checks; DrawImages clamps the value when drawing.
  static const Property<CProgressUI> table[] = {
      {u"min", [](CProgressUI& c, std::u16string_view v) { return ParseInt(v, c.min_); }},
      {u"max", [](CProgressUI& c, std::u16string_view v) { return ParseInt(v, c.max_); }},
      {u"value", [](CProgressUI& c, std::u16string_view v) { return ParseInt(v, c.value_); }},
      {u"forecolor", [](CProgressUI& c, std::u16string_view v) { return ParseColor(v, c.foreColor_); }},
      {u"foreimage", [](CProgressUI& c, std::u16string_view v) { return ParseImage(v, c.foreImage_, attributeError); }},
  };
  int result = ApplyFromTable(table, *this, name, value);
  if (result == 0) return CLabelUI::ApplyAttribute(name, value);
  Redraw();
  return result == 1;
}

void CProgressUI::DrawImages(void* cairo, int width, int height) {
  // The floating text has a window of its own that may reach past the bar;
  // the bar paints inside its own size only.
  auto* clip = static_cast<cairo_t*>(cairo);
  cairo_rectangle(clip, 0, 0, width, height);
  cairo_clip(clip);
  CControlUI::DrawImages(cairo, width, height);
  // An empty or inverted range draws only the background.
  if (max_ <= min_) return;
  // The fraction is taken after clamping. For min 0, max 200, value 50 and width 300, the fraction
  // is 0.25 and 75 pixels are filled.
  double fraction = static_cast<double>(std::clamp(value_, min_, max_) - min_) / (max_ - min_);
  int filled = static_cast<int>(width * fraction);
  if (filled <= 0) return;
  auto* cr = static_cast<cairo_t*>(cairo);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, filled, height);
  cairo_clip(cr);
  // The fore image is laid out over the full width and clipped to the filled part, so it is
  // revealed from the left rather than squeezed.
  if (foreImage_) {
    PaintImage(cairo, foreImage_.get(), width, height);
  } else {
    SetSourceColor(cr, foreColor_);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

// ----------------------------------------------------------------------------
// Containers

CContainerUI::~CContainerUI() {
  // The container owns its children. Each child's destructor destroys the child's widget, which
  // takes it out of the box.
  for (CControlUI* item : items_) delete item;
  items_.clear();
}

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
  if (!pstrName) return nullptr;
  std::u16string_view name(pstrName);
  // The pointer is cast to IContainerUI before it becomes void*, so callers that cast it back to
  // IContainerUI get the right address.
  if (name == DUI_CTR_ICONTAINER) return static_cast<IContainerUI*>(this);
  if (name == DUI_CTR_CONTAINER) return this;
  return CControlUI::GetInterface(pstrName);
}

GtkWidget* CContainerUI::CreateWidget() {
  // The orientation and spacing are read only here. The spacing can change later through
  // "childpadding"; the orientation cannot.
  box_ = gtk_box_new(horizontal_ ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, childPadding_);
  return box_;
}

GtkWidget* CContainerUI::ChildBox() { return box_; }

void CContainerUI::OnWidgetCreated() {
  gtk_container_set_border_width(GTK_CONTAINER(box_), static_cast<guint>(inset_));
  // Children added before the widget existed are placed now, in list order.
  for (size_t i = 0; i < items_.size(); ++i) PlaceChild(items_[i], static_cast<int>(i));
  ChildrenChanged();
}

void CContainerUI::PlaceChild(CControlUI* child, int index) {
  GtkWidget* w = child->GetWidget();
  // A child with a fixed size along the box's axis does not expand; the others share the space
  // left over. In a horizontal box holding one child of fixed width 40 and two without, the two
  // split what remains after 40.
  bool fixed = horizontal_ ? child->GetFixedWidth() > 0 : child->GetFixedHeight() > 0;
  GtkWidget* box = ChildBox();
  gtk_box_pack_start(GTK_BOX(box), w, !fixed, TRUE, 0);
  // pack_start appends, so the child is then moved to match its position in items_.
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
    // The target must be an existing position. Removing first and then inserting turns [A, B, C]
    // with A moved to 2 into [B, C, A].
    if (from < 0 || iIndex < 0 || iIndex >= static_cast<int>(items_.size())) return;
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + iIndex, pControl);
    // The GTK box check skips stacks and layouts, whose order does not follow a box's child order.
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
    // An index equal to the count appends. When the call fails, the control is not taken and stays
    // the caller's.
    if (iIndex < 0 || iIndex > static_cast<int>(items_.size())) return;
    items_.insert(items_.begin() + iIndex, pControl);
    // The manager is set before the child's widget is built, so it can reach the manager from the
    // start.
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
    // The caller's pointer must not be used after a successful removal.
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
  // Returns false for an index out of range.
  return item && Remove(item);
}

void CContainerUI::RemoveAll() {
  OnUiThread([&] {
    std::vector<CControlUI*> items;
    // Swapped out first, so the list is already empty while the children are deleted and when
    // ChildrenChanged runs.
    items.swap(items_);
    for (CControlUI* item : items) delete item;
    ChildrenChanged();
  });
}

CControlUI* CContainerUI::FindSubControl(LPCTSTR pstrName) {
  if (!pstrName) return nullptr;
  // The container itself matches if its own name is the one asked for.
  return FindInTree(this, pstrName);
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent) {
  CControlUI::SetManager(pManager, pParent);
  // Recurses through nested containers, whose own SetManager passes the manager further down.
  for (CControlUI* item : items_) item->SetManager(pManager, this);
}

bool CContainerUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<CContainerUI> table[] = {
      {u"childpadding",
       [](CContainerUI& c, std::u16string_view v) {
         if (!ParseInt(v, c.childPadding_) || c.childPadding_ < 0) return false;
         // In a tab layout box_ is a GtkStack, which has no spacing, hence the check.
         if (c.box_ && GTK_IS_BOX(c.box_)) gtk_box_set_spacing(GTK_BOX(c.box_), c.childPadding_);
         return true;
       }},
      {u"inset",
       [](CContainerUI& c, std::u16string_view v) {
         if (!ParseInt(v, c.inset_) || c.inset_ < 0) return false;
         // The inset is a border width, which every GTK container has.
         if (c.box_) gtk_container_set_border_width(GTK_CONTAINER(c.box_), static_cast<guint>(c.inset_));
         return true;
       }},
  };
  int result = ApplyFromTable(table, *this, name, value);
  if (result == 0) return CControlUI::ApplyAttribute(name, value);
  return result == 1;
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
  // A list element answers its own name, then the horizontal layout's chain.
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_LISTCONTAINERELEMENT) return this;
  return CHorizontalLayoutUI::GetInterface(pstrName);
}

// ----------------------------------------------------------------------------
// CTabLayoutUI

LPVOID CTabLayoutUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_TABLAYOUT) return this;
  return CContainerUI::GetInterface(pstrName);
}

GtkWidget* CTabLayoutUI::CreateWidget() {
  box_ = gtk_stack_new();
  // The stack shows one child at a time, and with no transition the switch is instant.
  gtk_stack_set_transition_type(GTK_STACK(box_), GTK_STACK_TRANSITION_TYPE_NONE);
  return box_;
}

namespace {
// A page shown after it was selected while hidden becomes the one on view.
void OnPageVisibility(GtkWidget*, GParamSpec*, gpointer data) {
  // Re-applies the current selection whenever any page's visibility changes. ChildrenChanged
  // switches only to a visible page, so a page selected while hidden comes into view once it is
  // shown.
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
  // The index is not needed: the stack chooses its page by widget, not by position.
  gtk_container_add(GTK_CONTAINER(box_), page);
  g_signal_connect(page, "notify::visible", G_CALLBACK(OnPageVisibility), this);
}

void CTabLayoutUI::ChildrenChanged() {
  if (!box_ || items_.empty()) return;
  // An index past the end falls back to the first page; with 3 pages, current_ 5 becomes 0.
  if (current_ >= static_cast<int>(items_.size())) current_ = 0;
  GtkWidget* page = items_[static_cast<size_t>(current_)]->GetWidget();
  // A hidden page is not switched to, and the stack keeps showing its previous child.
  if (gtk_widget_get_visible(page)) gtk_stack_set_visible_child(GTK_STACK(box_), page);
}

bool CTabLayoutUI::SelectItem(int iIndex) {
  bool ok = false;
  OnUiThread([&] {
    // Fails for an index out of range, leaving current_ as it was.
    if (iIndex < 0 || iIndex >= static_cast<int>(items_.size())) return;
    current_ = iIndex;
    ChildrenChanged();
    ok = true;
  });
  return ok;
}

bool CTabLayoutUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  if (name == u"selectedid") {
    // Negative values are rejected. A value past the page count is kept until ChildrenChanged,
    // which checks it once the stack exists and has pages.
    if (!ParseInt(value, current_) || current_ < 0) {
      attributeError = "bad value \"" + Utf8(value) + "\" for attribute \"selectedid\"";
      return false;
    }
    ChildrenChanged();
    return true;
  }
  return CContainerUI::ApplyAttribute(name, value);
}

// ----------------------------------------------------------------------------
// CListUI

LPVOID CListUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_LIST) return this;
  return CVerticalLayoutUI::GetInterface(pstrName);
}

// The rows' widgets are placed by hand into a GtkLayout that is as tall as
// all rows together; only those within a margin of the view are in it.
// Placing is deferred to an idle that runs before the next frame, so that a
// burst of insertions (a scan adds hundreds of rows, one message each) is
// placed once per frame rather than once per row.

namespace {
// Rows this far (in pixels, at least) above and below the view stay placed,
// so that a short scroll shows rows that are ready.
constexpr int kListMargin = 200;
// Before the list has a size: how much of its top is filled.
constexpr int kListInitialPage = 600;
}  // namespace

struct ListEvents {
  // Setting the layout's size reconfigures the adjustment, which says
  // "changed" even when nothing did: only a moved view places rows again.
  static void Changed(GtkAdjustment* adjustment, CListUI* list) {
    // Compares the view's top and height, as integers, with those the last UpdateRows used.
    if (static_cast<int>(gtk_adjustment_get_value(adjustment)) != list->placedTop_ ||
        static_cast<int>(gtk_adjustment_get_page_size(adjustment)) != list->placedPage_)
      list->QueueUpdate();
  }
  // Connected after the default handler, so the layout already has its new width.
  static void Allocated(GtkWidget*, GdkRectangle*, CListUI* list) { list->StretchRows(); }
  static gboolean Update(gpointer data) {
    auto* list = static_cast<CListUI*>(data);
    // Cleared before UpdateRows, so changes that UpdateRows causes can queue a fresh pass.
    // Returning G_SOURCE_REMOVE makes each idle run once.
    list->updateSource_ = 0;
    list->UpdateRows();
    return G_SOURCE_REMOVE;
  }
};

GtkWidget* CListUI::CreateWidget() {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // The list never scrolls sideways, and its vertical bar appears only when needed.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  rows_ = gtk_layout_new(nullptr, nullptr);
  // The list keeps its own reference to the layout, released last in the destructor.
  g_object_ref_sink(rows_);
  gtk_widget_show(rows_);
  gtk_container_add(GTK_CONTAINER(scrolled), rows_);
  // The adjustments are the scrolled window's once the layout is in it.
  GtkAdjustment* vadjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(rows_));
  g_signal_connect(vadjustment, "value-changed", G_CALLBACK(ListEvents::Changed), this);
  g_signal_connect(vadjustment, "changed", G_CALLBACK(ListEvents::Changed), this);
  g_signal_connect_after(rows_, "size-allocate", G_CALLBACK(ListEvents::Allocated), this);
  return scrolled;
}

// The first placement is queued once the widget exists.
void CListUI::OnWidgetCreated() { QueueUpdate(); }

CListUI::~CListUI() {
  // The pending idle is cancelled, so it cannot run with this freed.
  if (updateSource_) g_source_remove(updateSource_);
  if (rows_) {
    if (GtkAdjustment* vadjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(rows_)))
      g_signal_handlers_disconnect_by_data(vadjustment, this);
    g_signal_handlers_disconnect_by_data(rows_, this);
  }
  // The rows go first, out of the layout they sit in.
  std::vector<CControlUI*> items;
  // Swapped out, so ~CContainerUI later finds the list empty and deletes nothing twice.
  items.swap(items_);
  for (CControlUI* item : items) delete item;
  if (rows_) g_object_unref(rows_);
}

// A GtkLayout is not a box, so SetItemIndex leaves the order to UpdateRows.
GtkWidget* CListUI::ChildBox() { return rows_; }

// Rows are placed by UpdateRows, only when near the view.
void CListUI::PlaceChild(CControlUI*, int) { QueueUpdate(); }

// Any change in the rows only marks the list for the next placement pass.
void CListUI::ChildrenChanged() { QueueUpdate(); }

bool CListUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  bool ok = CVerticalLayoutUI::ApplyAttribute(name, value);
  // Spacing and inset move every row's top, so the rows are placed again.
  if (ok && (name == u"childpadding" || name == u"inset")) QueueUpdate();
  return ok;
}

void CListUI::QueueUpdate() {
  // At most one idle is pending, so many calls within a frame give one pass.
  if (!rows_ || updateSource_) return;
  // Before GTK's layout and drawing of the frame (GDK_PRIORITY_REDRAW).
  updateSource_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE + 10, ListEvents::Update, this, nullptr);
}

bool CListUI::IsRowAttached(CControlUI* pControl) const {
  bool attached = false;
  OnUiThread([&] {
    if (!rows_ || GetItemIndex(pControl) < 0) return;
    auto* self = const_cast<CListUI*>(this);
    // A pending pass is run now, so the answer reflects the current rows and scroll position.
    if (self->updateSource_) {
      g_source_remove(self->updateSource_);
      self->updateSource_ = 0;
      self->UpdateRows();
    }
    attached = pControl->GetWidget() && gtk_widget_get_parent(pControl->GetWidget()) == rows_;
  });
  return attached;
}

int CListUI::RowHeight(CControlUI* row) {
  // A hidden row takes no space.
  if (!row->IsVisible()) return 0;
  const RECT& padding = ControlAccess::Padding(row);
  // A fixed height gets the top and bottom margins added. GTK's preferred height below already
  // includes them.
  if (row->GetFixedHeight() > 0) return row->GetFixedHeight() + padding.top + padding.bottom;
  // A row without a height of its own is asked (margins included).
  int minimum = 0, natural = 0;
  // The row's widget is built here if it does not exist yet.
  gtk_widget_get_preferred_height(row->GetWidget(), &minimum, &natural);
  return minimum;
}

void CListUI::UpdateRows() {
  if (!rows_) return;
  const int count = static_cast<int>(items_.size());
  rowTops_.resize(items_.size());
  // Fills rowTops_ in order. With inset 4, padding 2 and rows 20 tall, hidden, and 30 tall, the
  // tops are 4, 26 and 26, y ends at 58, drops to 56, and the content is 60 tall.
  int y = inset_;
  for (int i = 0; i < count; ++i) {
    rowTops_[static_cast<size_t>(i)] = y;
    int height = RowHeight(items_[static_cast<size_t>(i)]);
    if (height > 0) y += height + childPadding_;
  }
  // The trailing gap is dropped only when at least one row was visible.
  if (y > inset_) y -= childPadding_;
  contentHeight_ = y + inset_;

  GtkAdjustment* vadjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(rows_));
  int top = static_cast<int>(gtk_adjustment_get_value(vadjustment));
  int page = static_cast<int>(gtk_adjustment_get_page_size(vadjustment));
  placedTop_ = top;
  placedPage_ = page;
  // Before the list has a size, the page is 0, and the first 600 pixels are filled.
  if (page <= 0) page = kListInitialPage;
  // The margin is at least 200 and otherwise one full page. At top 1000 with page 400, rows
  // between 600 and 1800 are placed.
  int margin = std::max(kListMargin, page);
  int from = top - margin, to = top + page + margin;

  // Rows that left the range (or the list) go out; the control keeps its
  // widget alive.
  GList* placed = gtk_container_get_children(GTK_CONTAINER(rows_));
  for (GList* it = placed; it; it = it->next) {
    auto* widget = static_cast<GtkWidget*>(it->data);
    auto* control = static_cast<CControlUI*>(g_object_get_data(G_OBJECT(widget), "vx-control"));
    // Widgets that belong to no row of this list, or to a row since removed, are taken out as
    // well.
    int index = control ? GetItemIndex(control) : -1;
    bool keep = false;
    if (index >= 0) {
      int rowTop = rowTops_[static_cast<size_t>(index)];
      int height = RowHeight(control);
      keep = height > 0 && rowTop + height > from && rowTop < to;
    }
    if (!keep) gtk_container_remove(GTK_CONTAINER(rows_), widget);
  }
  g_list_free(placed);

  // The first row in range by its top, then on while rows start above the
  // range's end.
  auto first = std::upper_bound(rowTops_.begin(), rowTops_.end(), from);
  int start = static_cast<int>(first - rowTops_.begin()) - 1;
  if (start < 0) start = 0;
  for (int i = start; i < count && rowTops_[static_cast<size_t>(i)] < to; ++i) {
    CControlUI* row = items_[static_cast<size_t>(i)];
    int height = RowHeight(row);
    // Hidden rows and rows that end above the range are skipped.
    if (height <= 0 || rowTops_[static_cast<size_t>(i)] + height <= from) continue;
    GtkWidget* widget = row->GetWidget();
    int rowTop = rowTops_[static_cast<size_t>(i)];
    if (gtk_widget_get_parent(widget) != rows_) {
      // Each row sits at x equal to the inset and at its computed top.
      gtk_layout_put(GTK_LAYOUT(rows_), widget, inset_, rowTop);
      continue;
    }
    // Moving queues a resize even to the same place.
    int x = 0, y = 0;
    // The current position is read first, so rows already in place are not moved.
    gtk_container_child_get(GTK_CONTAINER(rows_), widget, "x", &x, "y", &y, nullptr);
    if (x != inset_ || y != rowTop) gtk_layout_move(GTK_LAYOUT(rows_), widget, inset_, rowTop);
  }
  // The height is kept at least 1. The width stays 1 because StretchRows sets the row widths.
  guint height = static_cast<guint>(std::max(contentHeight_, 1)), layoutWidth = 0, layoutHeight = 0;
  gtk_layout_get_size(GTK_LAYOUT(rows_), &layoutWidth, &layoutHeight);
  // Resized only on a change, because a resize reconfigures the adjustment and would wake Changed
  // again.
  if (layoutHeight != height) gtk_layout_set_size(GTK_LAYOUT(rows_), 1, height);
}

void CListUI::StretchRows() {
  // GtkLayout gives a child its own preferred size; a row spans the list.
  int width = gtk_widget_get_allocated_width(rows_) - 2 * inset_;
  if (width <= 0) return;
  GList* placed = gtk_container_get_children(GTK_CONTAINER(rows_));
  for (GList* it = placed; it; it = it->next) {
    auto* widget = static_cast<GtkWidget*>(it->data);
    if (!gtk_widget_get_visible(widget)) continue;
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(widget, &minimum, &natural);
    // A row is never made narrower than its minimum width.
    int rowWidth = std::max(width, minimum);
    if (allocation.width == rowWidth) continue;
    allocation.width = rowWidth;
    // Overrides the layout's own allocation of the row. The next allocation pass fires
    // size-allocate again and repeats this.
    gtk_widget_size_allocate(widget, &allocation);
  }
  g_list_free(placed);
}
