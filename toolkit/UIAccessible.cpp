// The accessibles of the controls: a widget type per kind of control, each
// with an accessible type that answers for the control behind it.
#include <algorithm>
#include <string>
#include <vector>

// Ours first: GLib defines TRUE and FALSE as macros.
#include "toolkit/accessible_internal.h"
#include "toolkit/controls_internal.h"

#include <gtk/gtk-a11y.h>

using namespace vx::ui;

namespace {

constexpr const char* kControlKey = "vx-control";
constexpr const char* kListKey = "vx-list";
// The widget's accessible of ours, once one has been asked for; not set for
// widgets whose accessible nobody wanted (no screen reader).
constexpr const char* kAccessibleKey = "vx-accessible";
constexpr const char* kNameKey = "vx-name";
constexpr const char* kAnnouncedKey = "vx-announced-rows";

GtkWidget* WidgetOf(AtkObject* accessible) { return gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)); }

CControlUI* ControlOf(AtkObject* accessible) {
  GtkWidget* widget = WidgetOf(accessible);
  return widget ? static_cast<CControlUI*>(g_object_get_data(G_OBJECT(widget), kControlKey)) : nullptr;
}

AtkObject* KnownAccessible(GtkWidget* widget) {
  return widget ? static_cast<AtkObject*>(g_object_get_data(G_OBJECT(widget), kAccessibleKey)) : nullptr;
}

void Remember(AtkObject* accessible, gpointer widget) {
  g_object_set_data(G_OBJECT(widget), kAccessibleKey, accessible);
}

// ATK hands names out as strings the object keeps; the latest one is kept
// on the accessible until the next is asked for.
const gchar* KeepName(AtkObject* accessible, const std::u16string& name) {
  gchar* text = g_strdup(Utf8(name).c_str());
  g_object_set_data_full(G_OBJECT(accessible), kNameKey, text, g_free);
  return text;
}

COptionUI* AsOption(CControlUI* control) {
  return control ? static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION)) : nullptr;
}

// The texts of a subtree, in order, joined by spaces; `skip` is left out.
void CollectTexts(CControlUI* control, const CControlUI* skip, std::u16string& out) {
  if (!control || control == skip || !control->IsVisible()) return;
  const CDuiString text = control->GetText();
  if (!text.IsEmpty()) {
    if (!out.empty()) out += u' ';
    out += text.str();
  }
  auto* container = static_cast<IContainerUI*>(control->GetInterface(DUI_CTR_ICONTAINER));
  if (!container) return;
  for (int i = 0; i < container->GetCount(); ++i) CollectTexts(container->GetItemAt(i), skip, out);
}

// The row (list element) a control sits in, or null.
CControlUI* RowOf(CControlUI* control) {
  for (CControlUI* c = control ? control->GetParent() : nullptr; c; c = c->GetParent())
    if (c->GetInterface(DUI_CTR_LISTCONTAINERELEMENT)) return c;
  return nullptr;
}

// A control's own words: its text, else its tooltip (the caption buttons
// carry only a picture and a tooltip), else for a control inside a row the
// row's other texts (a row's check box is about the row).
std::u16string ControlName(CControlUI* control) {
  if (!control) return {};
  if (!control->GetText().IsEmpty()) return control->GetText().str();
  if (!control->GetToolTip().IsEmpty()) return control->GetToolTip().str();
  std::u16string name;
  if (CControlUI* row = RowOf(control)) CollectTexts(row, control, name);
  return name;
}

}  // namespace

// ----------------------------------------------------------------------------
// Buttons, check boxes and page tabs

struct VxButtonAccessible {
  GtkContainerAccessible parent;
};
struct VxButtonAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

static void vx_button_accessible_action_init(AtkActionIface* iface);
G_DEFINE_TYPE_WITH_CODE(VxButtonAccessible, vx_button_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, vx_button_accessible_action_init))

namespace {

AtkRole ButtonRole(CControlUI* control) {
  COptionUI* option = AsOption(control);
  if (!option) return ATK_ROLE_PUSH_BUTTON;
  // An option in a group picks one of several pages of the window.
  const LPCTSTR group = option->GetGroup();
  return group && *group ? ATK_ROLE_PAGE_TAB : ATK_ROLE_CHECK_BOX;
}

AtkRole ButtonGetRole(AtkObject* accessible) { return ButtonRole(ControlOf(accessible)); }

const gchar* ButtonGetName(AtkObject* accessible) {
  // A name given from outside wins, as it does for GTK's widgets.
  if (accessible->name) return accessible->name;
  return KeepName(accessible, ControlName(ControlOf(accessible)));
}

AtkStateSet* ButtonRefStateSet(AtkObject* accessible) {
  AtkStateSet* states = ATK_OBJECT_CLASS(vx_button_accessible_parent_class)->ref_state_set(accessible);
  COptionUI* option = AsOption(ControlOf(accessible));
  if (!option) return states;
  if (ButtonRole(option) == ATK_ROLE_PAGE_TAB) {
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    if (option->IsSelected()) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  } else {
    atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
    if (option->IsSelected()) atk_state_set_add_state(states, ATK_STATE_CHECKED);
  }
  return states;
}

// The label inside is the button's own text, already its name.
gint NoChildren(AtkObject*) { return 0; }
AtkObject* NoChild(AtkObject*, gint) { return nullptr; }

void ButtonInitialize(AtkObject* accessible, gpointer widget) {
  ATK_OBJECT_CLASS(vx_button_accessible_parent_class)->initialize(accessible, widget);
  Remember(accessible, widget);
}

gboolean ClickLater(gpointer data) {
  auto* widget = static_cast<GtkWidget*>(data);
  auto* control = static_cast<CControlUI*>(g_object_get_data(G_OBJECT(widget), kControlKey));
  if (auto* button = control ? static_cast<CButtonUI*>(control->GetInterface(DUI_CTR_BUTTON)) : nullptr)
    button->Activate();
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

gboolean ButtonDoAction(AtkAction* action, gint index) {
  GtkWidget* widget = WidgetOf(ATK_OBJECT(action));
  if (index != 0 || !widget || !gtk_widget_is_sensitive(widget) || !gtk_widget_get_visible(widget)) return FALSE;
  // As GTK's own buttons do: the reader's call returns first, the click
  // (and whatever its handler starts) follows on the loop.
  g_idle_add(ClickLater, g_object_ref(widget));
  return TRUE;
}

gint ButtonGetNActions(AtkAction*) { return 1; }

const gchar* ButtonActionName(AtkAction*, gint index) { return index == 0 ? "click" : nullptr; }

const gchar* ButtonActionDescription(AtkAction*, gint index) {
  return index == 0 ? "Clicks the button" : nullptr;
}

}  // namespace

static void vx_button_accessible_class_init(VxButtonAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_role = ButtonGetRole;
  atk->get_name = ButtonGetName;
  atk->ref_state_set = ButtonRefStateSet;
  atk->get_n_children = NoChildren;
  atk->ref_child = NoChild;
  atk->initialize = ButtonInitialize;
}

static void vx_button_accessible_init(VxButtonAccessible*) {}

static void vx_button_accessible_action_init(AtkActionIface* iface) {
  iface->do_action = ButtonDoAction;
  iface->get_n_actions = ButtonGetNActions;
  iface->get_name = ButtonActionName;
  iface->get_localized_name = ButtonActionName;
  iface->get_description = ButtonActionDescription;
}

struct VxButtonBox {
  GtkEventBox parent;
};
struct VxButtonBoxClass {
  GtkEventBoxClass parent_class;
};
G_DEFINE_TYPE(VxButtonBox, vx_button_box, GTK_TYPE_EVENT_BOX)
static void vx_button_box_class_init(VxButtonBoxClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), vx_button_accessible_get_type());
}
static void vx_button_box_init(VxButtonBox*) {}

// ----------------------------------------------------------------------------
// Progress bars

struct VxProgressAccessible {
  GtkContainerAccessible parent;
};
struct VxProgressAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

static void vx_progress_accessible_value_init(AtkValueIface* iface);
G_DEFINE_TYPE_WITH_CODE(VxProgressAccessible, vx_progress_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, vx_progress_accessible_value_init))

namespace {

CProgressUI* ProgressOf(gpointer accessible) {
  CControlUI* control = ControlOf(ATK_OBJECT(accessible));
  return control ? static_cast<CProgressUI*>(control->GetInterface(DUI_CTR_PROGRESS)) : nullptr;
}

AtkRole ProgressGetRole(AtkObject*) { return ATK_ROLE_PROGRESS_BAR; }

const gchar* ProgressGetName(AtkObject* accessible) {
  if (accessible->name) return accessible->name;
  return KeepName(accessible, ControlName(ControlOf(accessible)));
}

void ProgressInitialize(AtkObject* accessible, gpointer widget) {
  ATK_OBJECT_CLASS(vx_progress_accessible_parent_class)->initialize(accessible, widget);
  Remember(accessible, widget);
}

void SetDouble(GValue* value, double number) {
  g_value_init(value, G_TYPE_DOUBLE);
  g_value_set_double(value, number);
}

void ProgressCurrent(AtkValue* value, GValue* out) {
  CProgressUI* bar = ProgressOf(value);
  SetDouble(out, bar ? bar->GetValue() : 0);
}
void ProgressMaximum(AtkValue* value, GValue* out) {
  CProgressUI* bar = ProgressOf(value);
  SetDouble(out, bar ? bar->GetMaxValue() : 0);
}
void ProgressMinimum(AtkValue* value, GValue* out) {
  CProgressUI* bar = ProgressOf(value);
  SetDouble(out, bar ? bar->GetMinValue() : 0);
}

void ProgressValueAndText(AtkValue* value, gdouble* current, gchar** text) {
  CProgressUI* bar = ProgressOf(value);
  if (current) *current = bar ? bar->GetValue() : 0;
  if (text) *text = nullptr;
}

AtkRange* ProgressRange(AtkValue* value) {
  CProgressUI* bar = ProgressOf(value);
  return atk_range_new(bar ? bar->GetMinValue() : 0, bar ? bar->GetMaxValue() : 0, nullptr);
}

}  // namespace

static void vx_progress_accessible_class_init(VxProgressAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_role = ProgressGetRole;
  atk->get_name = ProgressGetName;
  atk->get_n_children = NoChildren;
  atk->ref_child = NoChild;
  atk->initialize = ProgressInitialize;
}

static void vx_progress_accessible_init(VxProgressAccessible*) {}

static void vx_progress_accessible_value_init(AtkValueIface* iface) {
  iface->get_current_value = ProgressCurrent;
  iface->get_maximum_value = ProgressMaximum;
  iface->get_minimum_value = ProgressMinimum;
  iface->get_value_and_text = ProgressValueAndText;
  iface->get_range = ProgressRange;
}

struct VxProgressOverlay {
  GtkOverlay parent;
};
struct VxProgressOverlayClass {
  GtkOverlayClass parent_class;
};
G_DEFINE_TYPE(VxProgressOverlay, vx_progress_overlay, GTK_TYPE_OVERLAY)
static void vx_progress_overlay_class_init(VxProgressOverlayClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), vx_progress_accessible_get_type());
}
static void vx_progress_overlay_init(VxProgressOverlay*) {}

// ----------------------------------------------------------------------------
// List rows

struct VxRowAccessible {
  GtkContainerAccessible parent;
};
struct VxRowAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};
G_DEFINE_TYPE(VxRowAccessible, vx_row_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)

namespace {

AtkRole RowGetRole(AtkObject*) { return ATK_ROLE_LIST_ITEM; }

const gchar* RowGetName(AtkObject* accessible) {
  if (accessible->name) return accessible->name;
  std::u16string name;
  CollectTexts(ControlOf(accessible), nullptr, name);
  return KeepName(accessible, name);
}

void RowInitialize(AtkObject* accessible, gpointer widget) {
  ATK_OBJECT_CLASS(vx_row_accessible_parent_class)->initialize(accessible, widget);
  Remember(accessible, widget);
}

}  // namespace

static void vx_row_accessible_class_init(VxRowAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_role = RowGetRole;
  atk->get_name = RowGetName;
  atk->initialize = RowInitialize;
}

static void vx_row_accessible_init(VxRowAccessible*) {}

struct VxRowBox {
  GtkBox parent;
};
struct VxRowBoxClass {
  GtkBoxClass parent_class;
};
G_DEFINE_TYPE(VxRowBox, vx_row_box, GTK_TYPE_BOX)
static void vx_row_box_class_init(VxRowBoxClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), vx_row_accessible_get_type());
}
static void vx_row_box_init(VxRowBox*) {}

// ----------------------------------------------------------------------------
// Lists: every row is a child, whether or not its widget is in the window

struct VxListAccessible {
  GtkContainerAccessible parent;
};
struct VxListAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};
G_DEFINE_TYPE(VxListAccessible, vx_list_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)

namespace {

CListUI* ListOf(AtkObject* accessible) {
  GtkWidget* widget = WidgetOf(accessible);
  return widget ? static_cast<CListUI*>(g_object_get_data(G_OBJECT(widget), kListKey)) : nullptr;
}

// The rows as the reader last heard of them, each held by a reference.
struct AnnouncedRows {
  std::vector<AtkObject*> rows;
  ~AnnouncedRows() {
    for (AtkObject* row : rows) g_object_unref(row);
  }
};

AtkObject* RowAccessible(AtkObject* list, CControlUI* row) {
  AtkObject* accessible = gtk_widget_get_accessible(row->GetWidget());
  // A row out of the window has no parent widget; it still belongs here.
  if (atk_object_get_parent(accessible) != list) atk_object_set_parent(accessible, list);
  return accessible;
}

std::vector<AtkObject*> CurrentRows(AtkObject* accessible, CListUI* list) {
  std::vector<AtkObject*> rows;
  if (!list) return rows;
  const int count = list->GetCount();
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) rows.push_back(RowAccessible(accessible, list->GetItemAt(i)));
  return rows;
}

AtkRole ListGetRole(AtkObject*) { return ATK_ROLE_LIST; }

gint ListGetNChildren(AtkObject* accessible) {
  CListUI* list = ListOf(accessible);
  return list ? list->GetCount() : 0;
}

AtkObject* ListRefChild(AtkObject* accessible, gint index) {
  CListUI* list = ListOf(accessible);
  CControlUI* row = list ? list->GetItemAt(index) : nullptr;
  return row ? ATK_OBJECT(g_object_ref(RowAccessible(accessible, row))) : nullptr;
}

// Rows come into and out of the window as the view moves; that is no change
// of the list, so GTK's own notices of it are not passed on.
gint IgnoreWidgetChange(GtkContainer*, GtkWidget*, gpointer) { return 1; }

void ListInitialize(AtkObject* accessible, gpointer widget) {
  ATK_OBJECT_CLASS(vx_list_accessible_parent_class)->initialize(accessible, widget);
  auto* announced = new AnnouncedRows;
  announced->rows = CurrentRows(accessible, static_cast<CListUI*>(g_object_get_data(G_OBJECT(widget), kListKey)));
  for (AtkObject* row : announced->rows) g_object_ref(row);
  g_object_set_data_full(G_OBJECT(accessible), kAnnouncedKey, announced,
                         [](gpointer data) { delete static_cast<AnnouncedRows*>(data); });
  Remember(accessible, widget);
}

}  // namespace

static void vx_list_accessible_class_init(VxListAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_role = ListGetRole;
  atk->get_n_children = ListGetNChildren;
  atk->ref_child = ListRefChild;
  atk->initialize = ListInitialize;
  klass->parent_class.add_gtk = IgnoreWidgetChange;
  klass->parent_class.remove_gtk = IgnoreWidgetChange;
}

static void vx_list_accessible_init(VxListAccessible*) {}

struct VxRowLayout {
  GtkLayout parent;
};
struct VxRowLayoutClass {
  GtkLayoutClass parent_class;
};
G_DEFINE_TYPE(VxRowLayout, vx_row_layout, GTK_TYPE_LAYOUT)
static void vx_row_layout_class_init(VxRowLayoutClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), vx_list_accessible_get_type());
}
static void vx_row_layout_init(VxRowLayout*) {}

// ----------------------------------------------------------------------------
// Making the widgets, and telling the accessibles what changed

GtkWidget* vx::ui::NewButtonBox() { return GTK_WIDGET(g_object_new(vx_button_box_get_type(), nullptr)); }

GtkWidget* vx::ui::NewProgressOverlay() {
  return GTK_WIDGET(g_object_new(vx_progress_overlay_get_type(), nullptr));
}

GtkWidget* vx::ui::NewRowBox(GtkOrientation orientation, int spacing) {
  return GTK_WIDGET(g_object_new(vx_row_box_get_type(), "orientation", orientation, "spacing", spacing, nullptr));
}

GtkWidget* vx::ui::NewRowLayout(CListUI* list) {
  GtkWidget* layout = GTK_WIDGET(g_object_new(vx_row_layout_get_type(), nullptr));
  g_object_set_data(G_OBJECT(layout), kListKey, list);
  return layout;
}

void vx::ui::ForgetList(GtkWidget* rowLayout) { g_object_set_data(G_OBJECT(rowLayout), kListKey, nullptr); }

void vx::ui::AccessibleNameChanged(CControlUI* control) {
  if (!control) return;
  if (AtkObject* own = KnownAccessible(ControlAccess::Widget(control))) g_object_notify(G_OBJECT(own), "accessible-name");
  // The row's name is made of its texts, and so is that of a check box in
  // it without text of its own.
  CControlUI* row = RowOf(control);
  if (!row) return;
  if (AtkObject* accessible = KnownAccessible(ControlAccess::Widget(row)))
    g_object_notify(G_OBJECT(accessible), "accessible-name");
  auto* container = static_cast<IContainerUI*>(row->GetInterface(DUI_CTR_ICONTAINER));
  for (int i = 0; container && i < container->GetCount(); ++i) {
    CControlUI* item = container->GetItemAt(i);
    if (item == control || !item->GetText().IsEmpty()) continue;
    if (AtkObject* accessible = KnownAccessible(ControlAccess::Widget(item)))
      g_object_notify(G_OBJECT(accessible), "accessible-name");
  }
}

void vx::ui::AccessibleSelectionChanged(CControlUI* control, bool selected) {
  AtkObject* accessible = control ? KnownAccessible(ControlAccess::Widget(control)) : nullptr;
  if (!accessible) return;
  const AtkStateType state = ButtonRole(control) == ATK_ROLE_PAGE_TAB ? ATK_STATE_SELECTED : ATK_STATE_CHECKED;
  atk_object_notify_state_change(accessible, state, selected);
}

void vx::ui::AccessibleValueChanged(CControlUI* control) {
  if (AtkObject* accessible = control ? KnownAccessible(ControlAccess::Widget(control)) : nullptr)
    g_object_notify(G_OBJECT(accessible), "accessible-value");
}

void vx::ui::AccessibleRowsChanged(CListUI* list, GtkWidget* rowLayout) {
  AtkObject* accessible = KnownAccessible(rowLayout);
  if (!accessible) return;
  auto* announced = static_cast<AnnouncedRows*>(g_object_get_data(G_OBJECT(accessible), kAnnouncedKey));
  if (!announced) return;
  std::vector<AtkObject*> now = CurrentRows(accessible, list);
  std::vector<AtkObject*>& before = announced->rows;
  // One change at a time (a row added, removed or moved): what lies before
  // and after it is the same, and only the rows between are told.
  size_t head = 0;
  while (head < before.size() && head < now.size() && before[head] == now[head]) ++head;
  size_t tail = 0;
  while (tail < before.size() - head && tail < now.size() - head &&
         before[before.size() - 1 - tail] == now[now.size() - 1 - tail])
    ++tail;
  const size_t removed = before.size() - tail - head, added = now.size() - tail - head;
  // A row moved by SetItemIndex (the window moves each missing row to the
  // top): one remove and one add rather than every row in between.
  if (removed == added && removed > 1) {
    const size_t last = head + removed - 1;
    const bool movedUp = now[head] == before[last] && std::equal(now.begin() + head + 1, now.begin() + last + 1,
                                                                  before.begin() + head);
    const bool movedDown = now[last] == before[head] && std::equal(now.begin() + head, now.begin() + last,
                                                                    before.begin() + head + 1);
    if (movedUp || movedDown) {
      const size_t from = movedUp ? last : head, to = movedUp ? head : last;
      AtkObject* row = before[from];
      g_signal_emit_by_name(accessible, "children-changed::remove", static_cast<guint>(from), row);
      before.erase(before.begin() + static_cast<std::ptrdiff_t>(from));
      before.insert(before.begin() + static_cast<std::ptrdiff_t>(to), row);
      g_signal_emit_by_name(accessible, "children-changed::add", static_cast<guint>(to), row);
      return;
    }
  }
  for (size_t i = before.size() - tail; i-- > head;) {
    g_signal_emit_by_name(accessible, "children-changed::remove", static_cast<guint>(i), before[i]);
    g_object_unref(before[i]);
  }
  before.erase(before.begin() + static_cast<std::ptrdiff_t>(head),
               before.end() - static_cast<std::ptrdiff_t>(tail));
  for (size_t i = head; i < now.size() - tail; ++i) {
    before.insert(before.begin() + static_cast<std::ptrdiff_t>(i), ATK_OBJECT(g_object_ref(now[i])));
    g_signal_emit_by_name(accessible, "children-changed::add", static_cast<guint>(i), now[i]);
  }
}
