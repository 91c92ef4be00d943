// The list: rows placed by hand, only those near the view in the window.
#include <algorithm>

#include "toolkit/accessible_internal.h"
#include "toolkit/controls_internal.h"

using namespace vx::ui;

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
    if (static_cast<int>(gtk_adjustment_get_value(adjustment)) != list->placedTop_ ||
        static_cast<int>(gtk_adjustment_get_page_size(adjustment)) != list->placedPage_)
      list->QueueUpdate();
  }
  static void Allocated(GtkWidget*, GdkRectangle*, CListUI* list) { list->StretchRows(); }
  static gboolean Update(gpointer data) {
    auto* list = static_cast<CListUI*>(data);
    list->updateSource_ = 0;
    list->UpdateRows();
    return G_SOURCE_REMOVE;
  }
};

GtkWidget* CListUI::CreateWidget() {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // Holds only the rows near the view, yet tells a screen reader of all.
  rows_ = NewRowLayout(this);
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

void CListUI::OnWidgetCreated() { QueueUpdate(); }

CListUI::~CListUI() {
  if (updateSource_) g_source_remove(updateSource_);
  // A screen reader may still hold the list's accessible; it has no rows
  // from here on.
  if (rows_) ForgetList(rows_);
  if (rows_) {
    if (GtkAdjustment* vadjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(rows_)))
      g_signal_handlers_disconnect_by_data(vadjustment, this);
    g_signal_handlers_disconnect_by_data(rows_, this);
  }
  // The rows go first, out of the layout they sit in.
  std::vector<CControlUI*> items;
  items.swap(items_);
  for (CControlUI* item : items) delete item;
  if (rows_) g_object_unref(rows_);
}

GtkWidget* CListUI::ChildBox() { return rows_; }

// Rows are placed by UpdateRows, only when near the view.
void CListUI::PlaceChild(CControlUI*, int) { QueueUpdate(); }

void CListUI::ChildrenChanged() {
  QueueUpdate();
  if (rows_) AccessibleRowsChanged(this, rows_);
}

AttributeResult CListUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  AttributeResult result = CVerticalLayoutUI::ApplyAttribute(name, value);
  if (result.Applied() && (name == u"childpadding" || name == u"inset")) QueueUpdate();
  return result;
}

void CListUI::QueueUpdate() {
  if (!rows_ || updateSource_) return;
  // Before GTK's layout and drawing of the frame (GDK_PRIORITY_REDRAW).
  updateSource_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE + 10, ListEvents::Update, this, nullptr);
}

bool CListUI::IsRowAttached(CControlUI* pControl) const {
  bool attached = false;
  OnUiThread([&] {
    if (!rows_ || GetItemIndex(pControl) < 0) return;
    auto* self = const_cast<CListUI*>(this);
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
  if (!row->IsVisible()) return 0;
  const RECT& padding = ControlAccess::Padding(row);
  if (row->GetFixedHeight() > 0) return row->GetFixedHeight() + padding.top + padding.bottom;
  // A row without a height of its own is asked (margins included).
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(row->GetWidget(), &minimum, &natural);
  return minimum;
}

void CListUI::UpdateRows() {
  if (!rows_) return;
  const int count = static_cast<int>(items_.size());
  rowTops_.resize(items_.size());
  int y = inset_;
  for (int i = 0; i < count; ++i) {
    rowTops_[static_cast<size_t>(i)] = y;
    int height = RowHeight(items_[static_cast<size_t>(i)]);
    if (height > 0) y += height + childPadding_;
  }
  if (y > inset_) y -= childPadding_;
  contentHeight_ = y + inset_;

  GtkAdjustment* vadjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(rows_));
  int top = static_cast<int>(gtk_adjustment_get_value(vadjustment));
  int page = static_cast<int>(gtk_adjustment_get_page_size(vadjustment));
  placedTop_ = top;
  placedPage_ = page;
  if (page <= 0) page = kListInitialPage;
  int margin = std::max(kListMargin, page);
  int from = top - margin, to = top + page + margin;

  // Rows that left the range (or the list) go out; the control keeps its
  // widget alive.
  GList* placed = gtk_container_get_children(GTK_CONTAINER(rows_));
  for (GList* it = placed; it; it = it->next) {
    auto* widget = static_cast<GtkWidget*>(it->data);
    auto* control = static_cast<CControlUI*>(g_object_get_data(G_OBJECT(widget), "vx-control"));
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
    if (height <= 0 || rowTops_[static_cast<size_t>(i)] + height <= from) continue;
    GtkWidget* widget = row->GetWidget();
    int rowTop = rowTops_[static_cast<size_t>(i)];
    if (gtk_widget_get_parent(widget) != rows_) {
      gtk_layout_put(GTK_LAYOUT(rows_), widget, inset_, rowTop);
      continue;
    }
    // Moving queues a resize even to the same place.
    int x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(rows_), widget, "x", &x, "y", &y, nullptr);
    if (x != inset_ || y != rowTop) gtk_layout_move(GTK_LAYOUT(rows_), widget, inset_, rowTop);
  }
  guint height = static_cast<guint>(std::max(contentHeight_, 1)), layoutWidth = 0, layoutHeight = 0;
  gtk_layout_get_size(GTK_LAYOUT(rows_), &layoutWidth, &layoutHeight);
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
    int rowWidth = std::max(width, minimum);
    if (allocation.width == rowWidth) continue;
    allocation.width = rowWidth;
    gtk_widget_size_allocate(widget, &allocation);
  }
  g_list_free(placed);
}
