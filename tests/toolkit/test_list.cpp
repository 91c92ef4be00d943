// The list in a shown window: only rows near the view are in the window,
// rows keep their state while scrolled away, and the scroll range is that of
// all rows.
#include <gtest/gtest.h>

#include "toolkit_fixture.h"

namespace {

constexpr int kRows = 300;
constexpr int kRowPitch = 28 + 1;  // row.xml's height and the list's childpadding

class List : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vx::test::UseSampleSkinArchive());
    hwnd_ = window_.Create(nullptr, u"List", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    ASSERT_NE(hwnd_, nullptr);
    auto* page = static_cast<CTabLayoutUI*>(window_.Manager().FindControl(u"page"));
    list_ = static_cast<CListUI*>(window_.Manager().FindControl(u"listScan"));
    ASSERT_TRUE(page && list_);
    for (int i = 0; i < kRows; ++i) {
      CDialogBuilder builder;
      CControlUI* row = builder.Create(u"row.xml", nullptr, nullptr, &window_.Manager());
      ASSERT_NE(row, nullptr);
      row->SetTag(static_cast<UINT_PTR>(i));
      ASSERT_TRUE(list_->Add(row));
    }
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ASSERT_TRUE(vx::test::RunUntil([&] { return gtk_widget_get_mapped(window_.Gtk()); }));
    page->SelectItem(1);
    GtkWidget* scrolled = list_->GetWidget();
    layout_ = gtk_bin_get_child(GTK_BIN(scrolled));
    adjustment_ = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    ASSERT_TRUE(vx::test::RunUntil([&] { return gtk_adjustment_get_page_size(adjustment_) > 100; }));
  }
  void TearDown() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }

  std::vector<int> Attached() {
    std::vector<int> out;
    for (int i = 0; i < list_->GetCount(); ++i)
      if (list_->IsRowAttached(list_->GetItemAt(i))) out.push_back(i);
    return out;
  }

  // Scrolls and waits for a frame to be drawn after it.
  void ScrollTo(double value) {
    gtk_adjustment_set_value(adjustment_, value);
    bool drawn = false;
    gulong id = g_signal_connect_swapped(layout_, "draw", G_CALLBACK(+[](bool* d) { *d = true; }), &drawn);
    EXPECT_TRUE(vx::test::RunUntil([&] { return drawn; })) << "a frame after scrolling to " << value;
    g_signal_handler_disconnect(layout_, id);
  }

  vx::test::SampleWindow window_{u"vxList"};
  HWND hwnd_ = nullptr;
  CListUI* list_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkAdjustment* adjustment_ = nullptr;
};

}  // namespace

TEST_F(List, OnlyRowsNearTheViewAreInTheWindowAndTheyKeepTheirState) {
  EXPECT_EQ(gtk_adjustment_get_upper(adjustment_), kRows * kRowPitch - 1) << "the range of all rows";
  double page = gtk_adjustment_get_page_size(adjustment_);

  std::vector<int> attached = Attached();
  ASSERT_FALSE(attached.empty());
  EXPECT_EQ(attached.front(), 0);
  EXPECT_LT(attached.size(), static_cast<size_t>(kRows) / 2) << "rows far below the view stay out";
  EXPECT_GE(attached.back() + 1, static_cast<int>(page / kRowPitch)) << "the visible rows are all in";
  for (size_t i = 1; i < attached.size(); ++i) EXPECT_EQ(attached[i], attached[i - 1] + 1) << "placed row " << i;

  // Placed rows span the list and sit at their place in the range.
  CControlUI* first = list_->GetItemAt(0);
  CControlUI* second = list_->GetItemAt(1);
  ASSERT_TRUE(vx::test::RunUntil([&] {
    return gtk_widget_get_allocated_width(first->GetWidget()) == gtk_widget_get_allocated_width(layout_);
  })) << "row width " << gtk_widget_get_allocated_width(first->GetWidget()) << ", list width "
      << gtk_widget_get_allocated_width(layout_);
  GtkAllocation a;
  gtk_widget_get_allocation(second->GetWidget(), &a);
  EXPECT_EQ(a.y, kRowPitch);
  EXPECT_EQ(a.height, 28);

  // State set on a row survives its time out of the window.
  auto* path = window_.Manager().FindSubControlByName(first, u"labDllPath");
  auto* option = static_cast<COptionUI*>(window_.Manager().FindSubControlByName(first, u"optState"));
  ASSERT_TRUE(path && option);
  path->SetText(u"C:\\windows\\system32\\kept.dll");
  option->Selected(true, false);
  GtkWidget* firstWidget = first->GetWidget();

  double bottom = gtk_adjustment_get_upper(adjustment_) - page;
  ScrollTo(bottom);
  attached = Attached();
  ASSERT_FALSE(attached.empty());
  EXPECT_EQ(attached.back(), kRows - 1);
  EXPECT_GT(attached.front(), 0) << "the top rows left the window";
  EXPECT_FALSE(list_->IsRowAttached(first));

  ScrollTo(0);
  EXPECT_TRUE(list_->IsRowAttached(first));
  EXPECT_EQ(first->GetWidget(), firstWidget) << "the same widget came back";
  EXPECT_EQ(path->GetText(), u"C:\\windows\\system32\\kept.dll");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(path->GetWidget())), "C:\\windows\\system32\\kept.dll");
  EXPECT_TRUE(option->IsSelected());
}

TEST_F(List, InsertedMovedAndRemovedRowsTakeTheirPlaces) {
  // The last row, far out of view, moved to the top: it is placed there and
  // the others shift down a row.
  CControlUI* last = list_->GetItemAt(kRows - 1);
  EXPECT_FALSE(list_->IsRowAttached(last));
  ASSERT_TRUE(list_->SetItemIndex(last, 0));
  EXPECT_TRUE(list_->IsRowAttached(last));
  CControlUI* formerFirst = list_->GetItemAt(1);
  EXPECT_EQ(formerFirst->GetTag(), 0u);
  ASSERT_TRUE(vx::test::RunUntil([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(formerFirst->GetWidget(), &a);
    return a.y == kRowPitch;
  }));

  // Rows inserted at the top one by one, as a scan does: the newest shows.
  for (int i = 0; i < 50; ++i) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create(u"row.xml", nullptr, nullptr, &window_.Manager());
    ASSERT_TRUE(list_->AddAt(row, 0));
  }
  EXPECT_TRUE(list_->IsRowAttached(list_->GetItemAt(0)));
  EXPECT_FALSE(list_->IsRowAttached(last)) << "pushed far below the view";
  ASSERT_TRUE(vx::test::RunUntil(
      [&] { return gtk_adjustment_get_upper(adjustment_) == (kRows + 50) * kRowPitch - 1; }));

  // A hidden row takes no room.
  list_->GetItemAt(0)->SetVisible(false);
  list_->Remove(list_->GetItemAt(1));
  EXPECT_FALSE(list_->IsRowAttached(list_->GetItemAt(0)));
  ASSERT_TRUE(vx::test::RunUntil(
      [&] { return gtk_adjustment_get_upper(adjustment_) == (kRows + 48) * kRowPitch - 1; }));

  // Removing every row, placed or not, leaves an empty list.
  list_->RemoveAll();
  EXPECT_EQ(list_->GetCount(), 0);
  ASSERT_TRUE(vx::test::RunUntil([&] { return gtk_adjustment_get_upper(adjustment_) <= gtk_adjustment_get_page_size(adjustment_); }));
}

namespace {

// What a screen reader is told by the list: which row came or went, where.
struct Change {
  bool added;
  int index;
  bool operator==(const Change& other) const { return added == other.added && index == other.index; }
};

void OnChildrenChanged(AtkObject*, guint index, gpointer, std::vector<Change>* changes, bool added) {
  changes->push_back({added, static_cast<int>(index)});
}

std::string Describe(const std::vector<Change>& changes) {
  std::string out;
  for (const Change& c : changes) out += (c.added ? "+" : "-") + std::to_string(c.index) + " ";
  return out;
}

}  // namespace

TEST_F(List, AReaderReachesEveryRowAndHearsOfEachChangeOnce) {
  AtkObject* list = gtk_widget_get_accessible(layout_);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_LIST);

  std::vector<Change> changes;
  g_signal_connect(list, "children-changed::add",
                   G_CALLBACK(+[](AtkObject* o, guint i, gpointer c, std::vector<Change>* out) {
                     OnChildrenChanged(o, i, c, out, true);
                   }),
                   &changes);
  g_signal_connect(list, "children-changed::remove",
                   G_CALLBACK(+[](AtkObject* o, guint i, gpointer c, std::vector<Change>* out) {
                     OnChildrenChanged(o, i, c, out, false);
                   }),
                   &changes);

  // Every row is a child at its place, also those far below the view whose
  // widgets are out of the window.
  auto checkChildren = [&](const char* when) {
    ASSERT_EQ(atk_object_get_n_accessible_children(list), list_->GetCount()) << when;
    for (int i = 0; i < list_->GetCount(); i += 37) {
      AtkObject* row = atk_object_ref_accessible_child(list, i);
      ASSERT_NE(row, nullptr) << when << ", row " << i;
      EXPECT_EQ(row, gtk_widget_get_accessible(list_->GetItemAt(i)->GetWidget())) << when << ", row " << i;
      EXPECT_EQ(atk_object_get_role(row), ATK_ROLE_LIST_ITEM) << when << ", row " << i;
      EXPECT_EQ(atk_object_get_parent(row), list) << when << ", row " << i;
      EXPECT_EQ(atk_object_get_index_in_parent(row), i) << when << ", row " << i;
      g_object_unref(row);
    }
  };
  checkChildren("at first");
  ASSERT_FALSE(list_->IsRowAttached(list_->GetItemAt(kRows - 1)));

  auto newRow = [&] {
    CDialogBuilder builder;
    return builder.Create(u"row.xml", nullptr, nullptr, &window_.Manager());
  };
  static const struct {
    const char* name;
    std::vector<Change> expected;
  } kCases[] = {
      {"a row added on top", {{true, 0}}},
      {"a row added in the middle", {{true, 150}}},
      {"a row removed", {{false, 5}}},
      {"a row moved to the top", {{false, 120}, {true, 0}}},
      {"a row moved down", {{false, 3}, {true, 40}}},
      {"scrolling to the end", {}},
  };
  const std::function<void()> operations[] = {
      [&] { ASSERT_TRUE(list_->AddAt(newRow(), 0)); },
      [&] { ASSERT_TRUE(list_->AddAt(newRow(), 150)); },
      [&] { ASSERT_TRUE(list_->RemoveAt(5)); },
      [&] { ASSERT_TRUE(list_->SetItemIndex(list_->GetItemAt(120), 0)); },
      [&] { ASSERT_TRUE(list_->SetItemIndex(list_->GetItemAt(3), 40)); },
      [&] { ScrollTo(gtk_adjustment_get_upper(adjustment_)); },
  };
  static_assert(std::size(kCases) == std::size(operations));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    changes.clear();
    operations[i]();
    EXPECT_EQ(changes, kCases[i].expected)
        << "case " << i << " (" << kCases[i].name << "): " << Describe(changes);
    checkChildren(kCases[i].name);
  }

  // Emptying the list takes every row away, the last first.
  const int count = list_->GetCount();
  changes.clear();
  list_->RemoveAll();
  ASSERT_EQ(changes.size(), static_cast<size_t>(count));
  EXPECT_EQ(changes.front(), (Change{false, count - 1}));
  EXPECT_EQ(changes.back(), (Change{false, 0}));
  EXPECT_EQ(atk_object_get_n_accessible_children(list), 0);
  g_signal_handlers_disconnect_by_data(list, &changes);
}
