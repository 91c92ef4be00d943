// The base control and the label: widget life, the common attributes, text
// style and image painting.
#include "toolkit/accessible_internal.h"
#include "toolkit/controls_internal.h"

using namespace vx::ui;

namespace {
// Kept only for LastAttributeError: the reason SetAttribute last refused an
// attribute on this thread.
thread_local std::string lastAttributeError;
}  // namespace

void vx::ui::SetMargins(GtkWidget* widget, const RECT& r) {
  gtk_widget_set_margin_start(widget, r.left);
  gtk_widget_set_margin_top(widget, r.top);
  gtk_widget_set_margin_end(widget, r.right);
  gtk_widget_set_margin_bottom(widget, r.bottom);
}

void vx::ui::SetSourceColor(cairo_t* cr, DWORD color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0);
}

CControlUI* vx::ui::FindControlByName(CControlUI* control, std::u16string_view name) {
  if (!control) return nullptr;
  if (control->GetName() == name) return control;
  auto* container = static_cast<IContainerUI*>(control->GetInterface(DUI_CTR_ICONTAINER));
  if (!container) return nullptr;
  for (int i = 0; i < container->GetCount(); ++i)
    if (CControlUI* found = FindControlByName(container->GetItemAt(i), name)) return found;
  return nullptr;
}

namespace {
gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  ControlAccess::Draw(static_cast<CControlUI*>(data), cr, gtk_widget_get_allocated_width(widget),
                      gtk_widget_get_allocated_height(widget));
  return FALSE;  // then the widget draws its text and children
}
}  // namespace

// ----------------------------------------------------------------------------
// CControlUI

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  if (widget_) {
    g_object_set_data(G_OBJECT(widget_), "vx-control", nullptr);
    g_signal_handlers_disconnect_by_data(widget_, this);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
  }
}

LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_CONTROL) return this;
  return nullptr;
}

void CControlUI::OnUiThread(const std::function<void()>& call) const {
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
  if (!widget_) {
    EnsureGtk();
    widget_ = CreateWidget();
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
    OnWidgetCreated();
  }
  return widget_;
}

GtkWidget* CControlUI::CreateWidget() { return gtk_drawing_area_new(); }

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent) {
  manager_ = pManager;
  parent_ = pParent;
}

void CControlUI::Notify(LPCTSTR type, WPARAM wParam, LPARAM lParam) {
  if (manager_) manager_->SendNotify(this, type, wParam, lParam, false);
}

CDuiString CControlUI::GetText() const { return text_; }

void CControlUI::SetText(LPCTSTR pstrText) {
  std::u16string text = pstrText ? pstrText : u"";
  OnUiThread([&] {
    text_ = CDuiString(text);
    if (!widget_) return;
    if (GtkWidget* label = TextWidget()) gtk_label_set_text(GTK_LABEL(label), Utf8(text).c_str());
    Redraw();
    AccessibleNameChanged(this);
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

void CControlUI::SetBkImage(LPCTSTR pStrImage) { SetAttribute(u"bkimage", pStrImage ? pStrImage : u""); }

void CControlUI::SetBkColor(DWORD dwColor) {
  OnUiThread([&] {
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
    if (widget_) gtk_widget_set_tooltip_text(widget_, text.empty() ? nullptr : Utf8(text).c_str());
  });
}

bool CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  std::u16string name = pstrName ? pstrName : u"";
  std::u16string value = pstrValue ? pstrValue : u"";
  AttributeResult result = false;
  OnUiThread([&] { result = ApplyAttribute(name, value); });
  lastAttributeError = result.Applied() ? std::string() : result.Reason();
  return result.Applied();
}

CDuiString CControlUI::LastAttributeError() { return CDuiString(Wide(lastAttributeError)); }

AttributeResult CControlUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  static const Property<CControlUI> table[] = {
      {u"name", [](CControlUI& c, std::u16string_view v) -> AttributeResult { return c.name_ = CDuiString(std::u16string(v)), true; }},
      {u"text",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         c.text_ = CDuiString(std::u16string(v));
         if (c.widget_)
           if (GtkWidget* label = c.TextWidget()) gtk_label_set_text(GTK_LABEL(label), Utf8(v).c_str());
         c.Redraw();
         if (c.widget_) AccessibleNameChanged(&c);
         return true;
       }},
      {u"tooltip",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         c.toolTip_ = CDuiString(std::u16string(v));
         if (c.widget_) gtk_widget_set_tooltip_text(c.widget_, v.empty() ? nullptr : Utf8(v).c_str());
         return true;
       }},
      {u"width",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseInt(v, c.width_) || c.width_ < 0) return false;
         c.ApplySize();
         return true;
       }},
      {u"height",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseInt(v, c.height_) || c.height_ < 0) return false;
         c.ApplySize();
         return true;
       }},
      {u"padding",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseRect(v, c.padding_)) return false;
         if (c.widget_) SetMargins(c.widget_, c.padding_);
         return true;
       }},
      {u"visible",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseBool(v, c.visible_)) return false;
         if (c.widget_) gtk_widget_set_visible(c.widget_, c.visible_);
         return true;
       }},
      {u"enabled",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseBool(v, c.enabled_)) return false;
         if (c.widget_) gtk_widget_set_sensitive(c.widget_, c.enabled_);
         return true;
       }},
      {u"bkcolor",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseColor(v, c.bkColor_)) return false;
         c.Redraw();
         return true;
       }},
      {u"bkimage",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (AttributeResult image = ImageValue(v, c.bkImage_); !image.Applied()) return image;
         c.bkImageText_ = CDuiString(std::u16string(v));
         c.Redraw();
         return true;
       }},
      {u"textcolor",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (!ParseColor(v, c.textColor_)) return false;
         c.ApplyTextStyle();
         return true;
       }},
      {u"font",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         c.font_ = CDuiString(std::u16string(v));
         c.ApplyTextStyle();
         return true;
       }},
      {u"align",
       [](CControlUI& c, std::u16string_view v) -> AttributeResult {
         if (v == u"left") c.align_ = -1;
         else if (v == u"center") c.align_ = 0;
         else if (v == u"right") c.align_ = 1;
         else return false;
         c.ApplyTextStyle();
         return true;
       }},
  };
  if (std::optional<AttributeResult> result = ApplyFromTable(table, *this, name, value)) return *result;
  return AttributeResult::Refused("unknown attribute \"" + Utf8(name) + "\" on " + Utf8(GetClass()));
}

void CControlUI::ApplySize() {
  if (widget_) gtk_widget_set_size_request(widget_, width_ > 0 ? width_ : -1, height_ > 0 ? height_ : -1);
}

void CControlUI::ApplyTextStyle() {
  if (!widget_) return;
  GtkWidget* label = TextWidget();
  if (!label) return;
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_foreground_new(static_cast<guint16>(((textColor_ >> 16) & 0xFF) * 257),
                                                          static_cast<guint16>(((textColor_ >> 8) & 0xFF) * 257),
                                                          static_cast<guint16>((textColor_ & 0xFF) * 257)));
  pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(static_cast<guint16>(((textColor_ >> 24) & 0xFF) * 257)));
  if (!font_.IsEmpty()) {
    PangoFontDescription* desc = pango_font_description_from_string(Utf8(font_.str()).c_str());
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(desc));
    pango_font_description_free(desc);
  }
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_xalign(GTK_LABEL(label), align_ < 0 ? 0.0f : align_ > 0 ? 1.0f : 0.5f);
}

void CControlUI::Redraw() {
  if (widget_) gtk_widget_queue_draw(widget_);
}

void CControlUI::DrawImages(void* cairo, int width, int height) {
  auto* cr = static_cast<cairo_t*>(cairo);
  if (bkColor_ >> 24) {
    SetSourceColor(cr, bkColor_);
    cairo_paint(cr);
  }
  PaintImage(cr, bkImage_.get(), width, height);
}

void CControlUI::PaintImage(void* cairo, const UIImage* image, int width, int height) {
  if (!image) return;
  GdkPixbuf* pixbuf = LoadImageFile(image->file);
  if (!pixbuf) return;
  auto* cr = static_cast<cairo_t*>(cairo);
  RECT src = image->hasSource ? image->source
                              : RECT{0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  RECT dst = image->hasDest ? image->dest : RECT{0, 0, width, height};
  int sw = src.right - src.left, sh = src.bottom - src.top;
  int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dst.left, dst.top);
  cairo_scale(cr, static_cast<double>(dw) / sw, static_cast<double>(dh) / sh);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, -src.left, -src.top);
  if (enabled_) cairo_paint(cr);
  else cairo_paint_with_alpha(cr, 0.5);
  cairo_restore(cr);
}

// ----------------------------------------------------------------------------
// CLabelUI

LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_LABEL) return this;
  return CControlUI::GetInterface(pstrName);
}

// Inner widgets are held too: a window that goes first destroys them with
// it, and the control must not be left pointing at freed ones.
CLabelUI::~CLabelUI() {
  if (label_) g_object_unref(label_);
}

GtkWidget* CLabelUI::CreateWidget() {
  label_ = gtk_label_new(nullptr);
  g_object_ref_sink(label_);
  gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(label_), TRUE);
  return label_;
}
