// Controls built from the sample skin: the builder's strictness, option
// groups and notification routing, the progress rule, list and tab layout
// operations, attributes.
#include <gtest/gtest.h>

#include "toolkit_fixture.h"

namespace {

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vx::test::UseSampleSkinArchive());
    CDialogBuilder builder;
    root_ = builder.Create(u"main.xml", nullptr, nullptr, &manager_);
    ASSERT_NE(root_, nullptr) << vx::win32::ToUtf8(builder.GetLastErrorMessage().str());
    ASSERT_TRUE(manager_.AttachDialog(root_));
    manager_.AddNotifier(&recorder_);
  }

  template <class T>
  T* Find(const char16_t* name) {
    return static_cast<T*>(manager_.FindControl(name));
  }

  std::vector<std::u16string> TakeNotifications() {
    std::vector<std::u16string> out;
    for (auto& e : recorder_.seen) out.push_back(e.sender + u"." + e.type);
    recorder_.seen.clear();
    return out;
  }

  CPaintManagerUI manager_;
  CControlUI* root_ = nullptr;
  vx::test::NotifyRecorder recorder_;
};

// Counts its destructions, to see that removing from a list destroys.
int destroyedLabels = 0;
struct CountedLabel : CLabelUI {
  ~CountedLabel() override { ++destroyedLabels; }
};

struct FancyCallback : IDialogBuilderCallback {
  CControlUI* CreateControl(LPCTSTR pstrClass) override {
    if (std::u16string_view(pstrClass) == u"Fancy") return new CountedLabel;
    return nullptr;
  }
};

}  // namespace

TEST_F(Controls, EveryControlOfTheSampleSkinIsFoundWithItsKind) {
  static const struct {
    const char16_t* name;
    const char16_t* kind;
  } cases[] = {
      {u"root", DUI_CTR_VERTICALLAYOUT}, {u"titlebar", DUI_CTR_HORIZONTALLAYOUT}, {u"labTitle", DUI_CTR_LABEL},
      {u"closebtn", DUI_CTR_BUTTON},     {u"optA", DUI_CTR_OPTION},               {u"page", DUI_CTR_TABLAYOUT},
      {u"progress", DUI_CTR_PROGRESS},   {u"scanUi", DUI_CTR_CONTROL},            {u"listScan", DUI_CTR_LIST},
      {u"web", DUI_CTR_WEBBROWSER},      {u"listScan", DUI_CTR_ICONTAINER},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CControlUI* control = manager_.FindControl(cases[i].name);
    ASSERT_NE(control, nullptr) << "case " << i;
    EXPECT_NE(control->GetInterface(cases[i].kind), nullptr) << "case " << i;
  }
  EXPECT_EQ(manager_.FindControl(u"nothere"), nullptr);
  EXPECT_EQ(manager_.FindControl(u"OPTA"), nullptr) << "names are exact";
  EXPECT_EQ(Find<CLabelUI>(u"labTitle")->GetText(), u"示例窗口");
  EXPECT_EQ(Find<CControlUI>(u"restorebtn")->IsVisible(), false);
  EXPECT_EQ(manager_.GetInitWidth(), 640);
  EXPECT_EQ(manager_.GetCaptionRect().bottom, 32);
}

TEST_F(Controls, OptionGroupsNotifyOnlyTheNewChoice) {
  auto* a = Find<COptionUI>(u"optA");
  auto* b = Find<COptionUI>(u"optB");
  auto* c = Find<COptionUI>(u"optC");
  auto* check = Find<COptionUI>(u"optCheck");
  ASSERT_TRUE(a && b && c && check);
  ASSERT_TRUE(a->IsSelected()) << "selected in the skin, without a notification";
  EXPECT_TRUE(TakeNotifications().empty());

  struct Step {
    COptionUI* option;
    bool select;
    bool notify;
    std::vector<std::u16string> expected;
    bool a, b, c, check;
  };
  const Step steps[] = {
      {b, true, true, {u"optB.selectchanged"}, false, true, false, false},
      {b, true, true, {}, false, true, false, false},        // no change, no notification
      {c, true, false, {}, false, false, true, false},       // quietly
      {c, false, true, {}, false, false, false, false},      // in a group only becoming selected is told
      {a, true, true, {u"optA.selectchanged"}, true, false, false, false},
      {check, true, true, {u"optCheck.selectchanged"}, true, false, false, true},  // no group: both ways
      {check, false, true, {u"optCheck.selectchanged"}, true, false, false, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].option->Selected(steps[i].select, steps[i].notify);
    EXPECT_EQ(TakeNotifications(), steps[i].expected) << "step " << i;
    EXPECT_EQ(a->IsSelected(), steps[i].a) << "step " << i;
    EXPECT_EQ(b->IsSelected(), steps[i].b) << "step " << i;
    EXPECT_EQ(c->IsSelected(), steps[i].c) << "step " << i;
    EXPECT_EQ(check->IsSelected(), steps[i].check) << "step " << i;
  }

  // A click on an option is a click, then the choice.
  c->Activate();
  EXPECT_EQ(TakeNotifications(), (std::vector<std::u16string>{u"optC.click", u"optC.selectchanged"}));
  EXPECT_TRUE(c->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  // A disabled option takes no click.
  c->SetEnabled(false);
  EXPECT_FALSE(c->Activate());
  EXPECT_TRUE(TakeNotifications().empty());
}

TEST_F(Controls, SendNotifyIsSynchronousAndReachesEveryNotifier) {
  vx::test::NotifyRecorder second;
  manager_.AddNotifier(&second);
  EXPECT_FALSE(manager_.AddNotifier(&second)) << "once only";
  manager_.SendNotify(Find<CControlUI>(u"btnScan"), u"click", 0, 0, false);
  EXPECT_EQ(TakeNotifications(), (std::vector<std::u16string>{u"btnScan.click"}));
  ASSERT_EQ(second.seen.size(), 1u);
  EXPECT_EQ(second.seen[0].type, u"click");
  manager_.RemoveNotifier(&second);
}

TEST_F(Controls, ProgressIgnoresTheCurrentValueAndValuesOutOfRange) {
  auto* progress = Find<CProgressUI>(u"progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetValue(), 40);
  struct Step {
    int max;  // 0: leave the maximum
    int value;
    int expected;
  };
  static const Step steps[] = {
      {0, 50, 50}, {0, 50, 50}, {0, 101, 50}, {0, -1, 50}, {0, 100, 100}, {0, 0, 0},
      // A maximum of 3: percentages 0 to 3 move the bar, higher ones do not.
      {3, 2, 2},   {0, 4, 2},   {0, 3, 3},    {0, 60, 3},  {0, 1, 1},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (steps[i].max) progress->SetMaxValue(steps[i].max);
    progress->SetValue(steps[i].value);
    EXPECT_EQ(progress->GetValue(), steps[i].expected) << "step " << i;
  }
  EXPECT_EQ(progress->GetMaxValue(), 3);
}

TEST_F(Controls, ListRowsAreInsertedMovedAndRemovedWithTheirControls) {
  auto* list = Find<CListUI>(u"listScan");
  ASSERT_NE(list, nullptr);
  auto makeRow = [&](const char16_t* path, UINT_PTR tag) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create(u"row.xml", nullptr, nullptr, &manager_);
    EXPECT_NE(row, nullptr);
    manager_.FindSubControlByName(row, u"labDllPath")->SetText(path);
    row->SetTag(tag);
    return row;
  };
  CControlUI* r1 = makeRow(u"C:\\a.dll", 1);
  CControlUI* r2 = makeRow(u"C:\\b.dll", 2);
  CControlUI* r3 = makeRow(u"C:\\c.dll", 3);
  EXPECT_TRUE(list->AddAt(r1, 0));
  EXPECT_TRUE(list->AddAt(r2, 0));
  EXPECT_TRUE(list->AddAt(r3, 0));
  EXPECT_FALSE(list->AddAt(makeRow(u"x", 9), 5)) << "beyond the end";
  auto tags = [&] {
    std::vector<UINT_PTR> out;
    for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->GetItemAt(i)->GetTag());
    return out;
  };
  EXPECT_EQ(tags(), (std::vector<UINT_PTR>{3, 2, 1})) << "newest on top";
  EXPECT_EQ(list->GetItemAt(3), nullptr);
  EXPECT_EQ(list->GetItemAt(-1), nullptr);

  // Controls inside a row, found by name within the row.
  CControlUI* path = manager_.FindSubControlByName(list->GetItemAt(2), u"labDllPath");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetText(), u"C:\\a.dll");
  EXPECT_EQ(manager_.FindSubControlByName(list->GetItemAt(2), u"listScan"), nullptr);

  EXPECT_TRUE(list->SetItemIndex(r1, 0));
  EXPECT_EQ(tags(), (std::vector<UINT_PTR>{1, 3, 2}));
  EXPECT_FALSE(list->SetItemIndex(r1, 3));

  destroyedLabels = 0;
  auto* counted = new CountedLabel;
  counted->SetTag(7);
  EXPECT_TRUE(list->AddAt(counted, 1));
  EXPECT_EQ(tags(), (std::vector<UINT_PTR>{1, 7, 3, 2}));
  EXPECT_TRUE(list->Remove(counted));
  EXPECT_EQ(destroyedLabels, 1) << "removing destroys";
  EXPECT_EQ(tags(), (std::vector<UINT_PTR>{1, 3, 2}));

  list->AddAt(new CountedLabel, 0);
  list->AddAt(new CountedLabel, 0);
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(destroyedLabels, 3);
}

TEST_F(Controls, AProgressBarIsAsTallAsItsSkinSaysWhateverTheFont) {
  static const struct {
    const char16_t* height;
    const char16_t* font;
  } cases[] = {{u"4", u"Sans 20"}, {u"8", u"Noto Sans CJK SC 12"}, {u"30", u"Sans 6"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    CProgressUI progress;
    ASSERT_TRUE(progress.SetAttribute(u"height", cases[i].height)) << "case " << i;
    ASSERT_TRUE(progress.SetAttribute(u"font", cases[i].font)) << "case " << i;
    progress.SetText(u"40%");
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(progress.GetWidget(), &minimum, &natural);
    int expected = std::stoi(vx::win32::ToUtf8(cases[i].height));
    EXPECT_EQ(minimum, expected) << "case " << i;
    EXPECT_EQ(natural, expected) << "case " << i;
  }
}

TEST_F(Controls, TabLayoutShowsASelectedPageOnceItIsShown) {
  auto* page = Find<CTabLayoutUI>(u"page");
  ASSERT_NE(page, nullptr);
  GtkWidget* stack = page->GetWidget();
  CControlUI* list = page->GetItemAt(1);
  list->SetVisible(false);
  EXPECT_TRUE(page->SelectItem(1));
  EXPECT_NE(gtk_stack_get_visible_child(GTK_STACK(stack)), list->GetWidget()) << "hidden: not on view yet";
  list->SetVisible(true);
  EXPECT_EQ(gtk_stack_get_visible_child(GTK_STACK(stack)), list->GetWidget()) << "shown: on view";
  page->GetItemAt(2)->SetVisible(false);
  page->GetItemAt(2)->SetVisible(true);
  EXPECT_EQ(gtk_stack_get_visible_child(GTK_STACK(stack)), list->GetWidget()) << "another page shown: no change";
}

TEST_F(Controls, TabLayoutIgnoresPagesOutOfRange) {
  auto* page = Find<CTabLayoutUI>(u"page");
  ASSERT_NE(page, nullptr);
  static const struct {
    int select;
    bool accepted;
    int shown;
  } steps[] = {{1, true, 1}, {3, false, 1}, {-1, false, 1}, {2, true, 2}, {0, true, 0}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(page->SelectItem(steps[i].select), steps[i].accepted) << "step " << i;
    EXPECT_EQ(page->GetCurSel(), steps[i].shown) << "step " << i;
  }
}

TEST_F(Controls, AttributesAndImagesAreCheckedBeforeTheyApply) {
  auto* state = Find<CLabelUI>(u"labStatus");
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->SetAttribute(u"textcolor", u"#FF000000"));
  EXPECT_EQ(state->GetTextColor(), 0xFF000000u);
  EXPECT_TRUE(state->SetAttribute(u"textcolor", u"#FF0000"));
  EXPECT_EQ(state->GetTextColor(), 0xFFFF0000u);
  EXPECT_FALSE(state->SetAttribute(u"textcolor", u"red"));
  EXPECT_EQ(state->GetTextColor(), 0xFFFF0000u);
  EXPECT_FALSE(state->SetAttribute(u"colour", u"#FF000000"));
  EXPECT_NE(CControlUI::LastAttributeError().str().find(u"colour"), std::u16string::npos);

  auto* picture = Find<CControlUI>(u"scanUi");
  picture->SetBkImage(u"file='finish.png' dest='15,5,82,72'");
  EXPECT_EQ(std::u16string(picture->GetBkImage()), u"file='finish.png' dest='15,5,82,72'");
  // The doubled closing quote some descriptions carry is taken.
  EXPECT_TRUE(picture->SetAttribute(u"bkimage", u"file='time.png' dest='10,0,87,75''"));
  EXPECT_FALSE(picture->SetAttribute(u"bkimage", u"file='time.png' dst='1,2,3,4'"));
  EXPECT_EQ(std::u16string(picture->GetBkImage()), u"file='time.png' dest='10,0,87,75''");
}

TEST(Builder, MalformedSkinsAreRefusedWithFileAndLine) {
  static const struct {
    const char* text;
    const char16_t* expected[2];
  } cases[] = {
      {"<Label text=\"a\" colour=\"#FF000000\"/>", {u"t.xml:1:", u"unknown attribute \"colour\""}},
      {"<VerticalLayout>\n  <Blob/>\n</VerticalLayout>", {u"t.xml:2:", u"unknown class \"Blob\""}},
      {"<VerticalLayout>\n\n  <Label width=\"abc\"/>\n</VerticalLayout>", {u"t.xml:3:", u"\"width\""}},
      {"<Label>\n<Label/>\n</Label>", {u"t.xml:2:", u"cannot hold"}},
      {"<Window size=\"10,10\"/>", {u"t.xml:1:", u"no control"}},
      {"<Window size=\"10\"><Label/></Window>", {u"t.xml:1:", u"\"size\""}},
      {"<Window tint=\"1\"><Label/></Window>", {u"t.xml:1:", u"unknown attribute \"tint\""}},
      {"<Control bkimage=\"file='a.png' dst='1,2,3,4'\"/>", {u"t.xml:1:", u"unknown image key"}},
      {"<Option selected=\"yes\"/>", {u"t.xml:1:", u"\"selected\""}},
      // The XML parser's own reason comes through.
      {"<VerticalLayout>\n<Label", {u"t.xml:2:", u"Element name"}},
      {"", {u"t.xml:", u"empty"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CDialogBuilder builder;
    CPaintManagerUI manager;
    CControlUI* control = builder.CreateFromText(cases[i].text, u"t.xml", nullptr, &manager);
    EXPECT_EQ(control, nullptr) << "case " << i;
    delete control;
    std::u16string error = builder.GetLastErrorMessage().str();
    for (const char16_t* part : cases[i].expected)
      EXPECT_NE(error.find(part), std::u16string::npos) << "case " << i << ": " << vx::win32::ToUtf8(error);
  }
}

TEST(Builder, UnknownClassesAreOfferedToTheCallbackFirst) {
  FancyCallback callback;
  CDialogBuilder builder;
  CPaintManagerUI manager;
  CControlUI* root = builder.CreateFromText("<HorizontalLayout><Fancy name=\"f\" text=\"hi\"/></HorizontalLayout>",
                                            u"t.xml", &callback, &manager);
  ASSERT_NE(root, nullptr) << vx::win32::ToUtf8(builder.GetLastErrorMessage().str());
  manager.AttachDialog(root);
  CControlUI* fancy = manager.FindControl(u"f");
  ASSERT_NE(fancy, nullptr);
  EXPECT_EQ(fancy->GetText(), u"hi");
  EXPECT_EQ(fancy->GetManager(), &manager);
  EXPECT_EQ(fancy->GetParent(), root);

  CDialogBuilder missing;
  EXPECT_EQ(missing.Create(u"nothing.xml", nullptr, nullptr, &manager), nullptr);
  EXPECT_NE(missing.GetLastErrorMessage().str().find(u"nothing.xml"), std::u16string::npos);
}

namespace {

AtkObject* AccessibleOf(CControlUI* control) { return gtk_widget_get_accessible(control->GetWidget()); }

bool HasState(AtkObject* accessible, AtkStateType state) {
  AtkStateSet* states = atk_object_ref_state_set(accessible);
  bool has = atk_state_set_contains_state(states, state);
  g_object_unref(states);
  return has;
}

}  // namespace

TEST_F(Controls, EachControlTellsAReaderWhatItIsAndItsState) {
  static const struct {
    const char16_t* control;
    AtkRole role;
    const char* name;
    int checked;   // -1: not checkable
    int selected;  // -1: not selectable
    int actions;
  } kCases[] = {
      {u"closebtn", ATK_ROLE_PUSH_BUTTON, "X", -1, -1, 1},
      {u"btnScan", ATK_ROLE_PUSH_BUTTON, "开始扫描", -1, -1, 1},
      {u"optA", ATK_ROLE_PAGE_TAB, "运行库", -1, 1, 1},
      {u"optB", ATK_ROLE_PAGE_TAB, "系统DLL", -1, 0, 1},
      {u"optCheck", ATK_ROLE_CHECK_BOX, "", 0, -1, 1},
      {u"progress", ATK_ROLE_PROGRESS_BAR, "", -1, -1, 0},
      {u"labCaption", ATK_ROLE_LABEL, "正在扫描请稍等", -1, -1, 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    CControlUI* control = manager_.FindControl(kCases[i].control);
    ASSERT_NE(control, nullptr) << "case " << i;
    AtkObject* accessible = AccessibleOf(control);
    EXPECT_EQ(atk_object_get_role(accessible), kCases[i].role) << "case " << i;
    const char* name = atk_object_get_name(accessible);
    EXPECT_STREQ(name ? name : "", kCases[i].name) << "case " << i;
    if (kCases[i].checked >= 0) {
      EXPECT_TRUE(HasState(accessible, ATK_STATE_CHECKABLE)) << "case " << i;
      EXPECT_EQ(HasState(accessible, ATK_STATE_CHECKED), kCases[i].checked == 1) << "case " << i;
    }
    if (kCases[i].selected >= 0) {
      EXPECT_TRUE(HasState(accessible, ATK_STATE_SELECTABLE)) << "case " << i;
      EXPECT_EQ(HasState(accessible, ATK_STATE_SELECTED), kCases[i].selected == 1) << "case " << i;
    }
    const int actions = ATK_IS_ACTION(accessible) ? atk_action_get_n_actions(ATK_ACTION(accessible)) : 0;
    EXPECT_EQ(actions, kCases[i].actions) << "case " << i;
    if (actions > 0) {
      EXPECT_STREQ(atk_action_get_name(ATK_ACTION(accessible), 0), "click") << "case " << i;
    }
  }

  // The progress bar's value and range, and a notice when the value moves.
  AtkObject* bar = AccessibleOf(Find<CControlUI>(u"progress"));
  ASSERT_TRUE(ATK_IS_VALUE(bar));
  gdouble value = -1;
  atk_value_get_value_and_text(ATK_VALUE(bar), &value, nullptr);
  EXPECT_EQ(value, 40);
  AtkRange* range = atk_value_get_range(ATK_VALUE(bar));
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(atk_range_get_lower_limit(range), 0);
  EXPECT_EQ(atk_range_get_upper_limit(range), 100);
  atk_range_free(range);
  int valueNotices = 0;
  gulong id = g_signal_connect_swapped(bar, "notify::accessible-value", G_CALLBACK(+[](int* n) { ++*n; }),
                                       &valueNotices);
  Find<CProgressUI>(u"progress")->SetValue(75);
  atk_value_get_value_and_text(ATK_VALUE(bar), &value, nullptr);
  EXPECT_EQ(value, 75);
  EXPECT_EQ(valueNotices, 1);
  g_signal_handler_disconnect(bar, id);

  // Choosing another tab: the old one and the new one both say so.
  AtkObject* tabA = AccessibleOf(Find<CControlUI>(u"optA"));
  AtkObject* tabB = AccessibleOf(Find<CControlUI>(u"optB"));
  std::vector<std::string> changes;
  auto record = +[](AtkObject* o, gchar* state, gboolean on, std::vector<std::string>* out) {
    out->push_back(std::string(atk_object_get_name(o)) + " " + state + (on ? " on" : " off"));
  };
  g_signal_connect(tabA, "state-change", G_CALLBACK(record), &changes);
  g_signal_connect(tabB, "state-change", G_CALLBACK(record), &changes);
  Find<COptionUI>(u"optB")->Selected(true, false);
  EXPECT_FALSE(HasState(tabA, ATK_STATE_SELECTED));
  EXPECT_TRUE(HasState(tabB, ATK_STATE_SELECTED));
  EXPECT_EQ(changes, (std::vector<std::string>{"运行库 selected off", "系统DLL selected on"}));
  g_signal_handlers_disconnect_by_data(tabA, &changes);
  g_signal_handlers_disconnect_by_data(tabB, &changes);

  // A reader's click is a click: the button notifies, once the loop runs.
  TakeNotifications();
  AtkObject* button = AccessibleOf(Find<CControlUI>(u"btnScan"));
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(button), 0));
  EXPECT_TRUE(vx::test::RunUntil([&] { return !recorder_.seen.empty(); }));
  EXPECT_EQ(TakeNotifications(), (std::vector<std::u16string>{u"btnScan.click"}));
  // A disabled button cannot be clicked by a reader either.
  Find<CControlUI>(u"btnScan")->SetEnabled(false);
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(button), 0));
}
