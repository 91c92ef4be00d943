// What the controls tell a screen reader. GTK describes its own widgets to
// assistive technologies (through ATK and AT-SPI); ours are plain boxes and
// drawing areas, so the widgets below carry accessibles of our own that say
// what the control is: a push button, a check box, a page tab, a progress
// bar, a list and its rows. They ask the control (found through the
// widget's "vx-control" data) for its text and state when asked, so they
// never hold a copy that could go stale; the controls only say when
// something changed, for the screen readers that keep a cache.
#pragma once

#include "toolkit/internal.h"

class CListUI;

namespace vx::ui {

// A GtkEventBox whose accessible is a push button, or for an option a check
// box (no group) or a page tab (in a group); it offers the "click" action.
GtkWidget* NewButtonBox();
// A GtkOverlay whose accessible is a progress bar with the control's value.
GtkWidget* NewProgressOverlay();
// A GtkBox whose accessible is a list item named by the texts in it.
GtkWidget* NewRowBox(GtkOrientation orientation, int spacing);
// A GtkLayout whose accessible is a list holding every row of `list`, also
// those whose widgets are out of the window because they are far from the
// view.
GtkWidget* NewRowLayout(CListUI* list);

// The list of a row layout is going away.
void ForgetList(GtkWidget* rowLayout);

// A control's text changed: its own accessible's name and that of the row
// it sits in.
void AccessibleNameChanged(CControlUI* control);
// An option's state changed (checked for a check box, selected for a tab).
void AccessibleSelectionChanged(CControlUI* control, bool selected);
// A progress bar's value or range changed.
void AccessibleValueChanged(CControlUI* control);
// The rows of a list changed (added, removed, moved).
void AccessibleRowsChanged(CListUI* list, GtkWidget* rowLayout);

}  // namespace vx::ui
