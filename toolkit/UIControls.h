// The controls. Each control is backed by a GTK widget that lives on the
// window thread; a control method called from another thread is carried over
// to the window thread and returns once it has run there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/UIBase.h"

typedef struct _GtkWidget GtkWidget;

class CPaintManagerUI;
class CContainerUI;

// Names of the interfaces GetInterface answers to.
#define DUI_CTR_CONTROL u"Control"
#define DUI_CTR_CONTAINER u"Container"
#define DUI_CTR_LABEL u"Label"
#define DUI_CTR_BUTTON u"Button"
#define DUI_CTR_OPTION u"Option"
#define DUI_CTR_PROGRESS u"Progress"
#define DUI_CTR_TABLAYOUT u"TabLayout"
#define DUI_CTR_LIST u"List"
#define DUI_CTR_VERTICALLAYOUT u"VerticalLayout"
#define DUI_CTR_HORIZONTALLAYOUT u"HorizontalLayout"
#define DUI_CTR_LISTCONTAINERELEMENT u"ListContainerElement"
#define DUI_CTR_WEBBROWSER u"WebBrowser"
#define DUI_CTR_ICONTAINER u"IContainer"

// A drawn image: "x.png" or "file='x.png' dest='l,t,r,b' source='l,t,r,b'".
struct UIImage;

namespace vx::ui {

// What applying one skin attribute came to: applied, or refused and why.
// Each setter hands it back, so the reason travels with the answer.
class AttributeResult {
 public:
  // Applied (true), or refused for a value of the wrong form (false); the
  // property table names the attribute and the value in the reason.
  AttributeResult(bool applied) : applied_(applied) {}
  static AttributeResult Refused(std::string reason) {
    AttributeResult result(false);
    result.reason_ = std::move(reason);
    return result;
  }
  bool Applied() const { return applied_; }
  const std::string& Reason() const { return reason_; }

 private:
  bool applied_;
  std::string reason_;
};

}  // namespace vx::ui

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual LPCTSTR GetClass() const { return DUI_CTR_CONTROL; }
  virtual LPVOID GetInterface(LPCTSTR pstrName);

  const CDuiString& GetName() const { return name_; }
  void SetName(LPCTSTR pstrName) { name_ = pstrName; }
  CPaintManagerUI* GetManager() const { return manager_; }
  CControlUI* GetParent() const { return parent_; }

  virtual CDuiString GetText() const;
  virtual void SetText(LPCTSTR pstrText);
  virtual bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool bVisible = true);
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool bEnable = true);
  LPCTSTR GetBkImage() const { return bkImageText_; }
  void SetBkImage(LPCTSTR pStrImage);
  DWORD GetBkColor() const { return bkColor_; }
  void SetBkColor(DWORD dwColor);
  DWORD GetTextColor() const { return textColor_; }
  void SetTextColor(DWORD dwColor);
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  int GetFixedWidth() const { return width_; }
  int GetFixedHeight() const { return height_; }
  UINT_PTR GetTag() const { return tag_; }
  void SetTag(UINT_PTR pTag) { tag_ = pTag; }
  const CDuiString& GetToolTip() const { return toolTip_; }
  void SetToolTip(LPCTSTR pstrText);

  // Sets one skin attribute by its skin name ("textcolor", "bkimage", ...).
  // False for an attribute this control does not have or a malformed value;
  // LastAttributeError says which.
  bool SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
  static CDuiString LastAttributeError();

  // The control's widget, made on first use (window thread only).
  GtkWidget* GetWidget();
  // Attaches the control (and its children) to a manager; done by the
  // builder and by the containers.
  virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent);
  // Sends a notification through the manager.
  void Notify(LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0);

 protected:
  friend struct ControlAccess;
  // Runs `call` on the window thread when there is one and this is not it.
  void OnUiThread(const std::function<void()>& call) const;
  virtual GtkWidget* CreateWidget();
  // Called once the widget exists (children go in here).
  virtual void OnWidgetCreated() {}
  // The widget that shows the text, if any.
  virtual GtkWidget* TextWidget() { return nullptr; }
  virtual vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value);
  void ApplyTextStyle();
  void ApplySize();
  void Redraw();
  virtual void DrawImages(void* cairo, int width, int height);
  void PaintImage(void* cairo, const UIImage* image, int width, int height);

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  GtkWidget* widget_ = nullptr;
  CDuiString name_;
  CDuiString text_;
  CDuiString toolTip_;
  CDuiString bkImageText_;
  std::shared_ptr<UIImage> bkImage_;
  CDuiString font_;
  DWORD bkColor_ = 0;
  DWORD textColor_ = 0xFF000000;
  int align_ = 0;  // -1 left, 0 centre, 1 right
  bool visible_ = true;
  bool enabled_ = true;
  int width_ = 0;
  int height_ = 0;
  RECT padding_{0, 0, 0, 0};
  UINT_PTR tag_ = 0;
};

class CLabelUI : public CControlUI {
 public:
  CLabelUI() { align_ = -1; }
  ~CLabelUI() override;
  LPCTSTR GetClass() const override { return DUI_CTR_LABEL; }
  LPVOID GetInterface(LPCTSTR pstrName) override;

 protected:
  GtkWidget* CreateWidget() override;
  GtkWidget* TextWidget() override { return label_; }
  GtkWidget* label_ = nullptr;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { align_ = 0; }
  LPCTSTR GetClass() const override { return DUI_CTR_BUTTON; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void SetNormalImage(LPCTSTR pStrImage);
  void SetHotImage(LPCTSTR pStrImage);
  void SetPushedImage(LPCTSTR pStrImage);
  void SetDisabledImage(LPCTSTR pStrImage);
  // What a click does; the default notifies "click".
  virtual bool Activate();

 protected:
  GtkWidget* CreateWidget() override;
  vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
  void DrawImages(void* cairo, int width, int height) override;
  std::shared_ptr<UIImage> normalImage_, hotImage_, pushedImage_, disabledImage_;
  bool hot_ = false;
  bool pushed_ = false;
  friend struct ButtonEvents;
};

// A button that stays selected; in a group, selecting one unselects the
// others.
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  LPCTSTR GetClass() const override { return DUI_CTR_OPTION; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  bool IsSelected() const { return selected_; }
  // Notifies "selectchanged" when the state changes (in a group only when
  // it becomes selected) and bTriggerEvent is set.
  virtual void Selected(bool bSelected, bool bTriggerEvent = true);
  LPCTSTR GetGroup() const { return group_; }
  void SetGroup(LPCTSTR pStrGroupName);
  void SetSelectedImage(LPCTSTR pStrImage);
  bool Activate() override;
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent) override;

 protected:
  vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
  void DrawImages(void* cairo, int width, int height) override;
  std::shared_ptr<UIImage> selectedImage_;
  CDuiString group_;
  bool selected_ = false;
};

class CProgressUI : public CLabelUI {
 public:
  CProgressUI() { align_ = 0; }
  LPCTSTR GetClass() const override { return DUI_CTR_PROGRESS; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  int GetMinValue() const { return min_; }
  void SetMinValue(int nMin);
  int GetMaxValue() const { return max_; }
  void SetMaxValue(int nMax);
  int GetValue() const { return value_; }
  // A value equal to the current one, below the minimum or above the
  // maximum is ignored.
  void SetValue(int nValue);
  void SetForeImage(LPCTSTR pStrImage);

 protected:
  GtkWidget* CreateWidget() override;
  vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
  void DrawImages(void* cairo, int width, int height) override;
  std::shared_ptr<UIImage> foreImage_;
  DWORD foreColor_ = 0xFF2F7FDF;
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
};

class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int iIndex) const = 0;
  virtual int GetItemIndex(CControlUI* pControl) const = 0;
  virtual bool SetItemIndex(CControlUI* pControl, int iIndex) = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* pControl) = 0;
  virtual bool AddAt(CControlUI* pControl, int iIndex) = 0;
  // Removes and destroys the control.
  virtual bool Remove(CControlUI* pControl) = 0;
  virtual bool RemoveAt(int iIndex) = 0;
  virtual void RemoveAll() = 0;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  ~CContainerUI() override;
  LPCTSTR GetClass() const override { return DUI_CTR_CONTAINER; }
  LPVOID GetInterface(LPCTSTR pstrName) override;

  CControlUI* GetItemAt(int iIndex) const override;
  int GetItemIndex(CControlUI* pControl) const override;
  bool SetItemIndex(CControlUI* pControl, int iIndex) override;
  int GetCount() const override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl) override;
  bool RemoveAt(int iIndex) override;
  void RemoveAll() override;

  // The first control of this subtree (itself included) with that name.
  CControlUI* FindSubControl(LPCTSTR pstrName);
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent) override;

 protected:
  GtkWidget* CreateWidget() override;
  void OnWidgetCreated() override;
  vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
  // The GTK container the children's widgets go into.
  virtual GtkWidget* ChildBox();
  virtual void PlaceChild(CControlUI* child, int index);
  virtual void ChildrenChanged() {}
  std::vector<CControlUI*> items_;
  bool horizontal_ = false;
  int childPadding_ = 0;
  int inset_ = 0;  // pixels inside, on every side
  GtkWidget* box_ = nullptr;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override { return DUI_CTR_VERTICALLAYOUT; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  CHorizontalLayoutUI() { horizontal_ = true; }
  LPCTSTR GetClass() const override { return DUI_CTR_HORIZONTALLAYOUT; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
};

// Shows one child at a time.
class CTabLayoutUI : public CContainerUI {
 public:
  ~CTabLayoutUI() override;
  LPCTSTR GetClass() const override { return DUI_CTR_TABLAYOUT; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  int GetCurSel() const { return current_; }
  // An index outside the children is ignored (false).
  bool SelectItem(int iIndex);

 protected:
  vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
  GtkWidget* CreateWidget() override;
  void PlaceChild(CControlUI* child, int index) override;
  void ChildrenChanged() override;
  int current_ = 0;
};

// A row of a list: a horizontal layout.
class CListContainerElementUI : public CHorizontalLayoutUI {
 public:
  LPCTSTR GetClass() const override { return DUI_CTR_LISTCONTAINERELEMENT; }
  LPVOID GetInterface(LPCTSTR pstrName) override;

 protected:
  GtkWidget* CreateWidget() override;
};

// A scrolling vertical list of rows. Only the rows in and near the visible
// part of the list have their widgets in the window: the cost of a frame
// follows what is on screen, not how many rows the list holds. Rows out of
// view keep their widgets (and so their state) while detached.
class CListUI : public CVerticalLayoutUI {
 public:
  ~CListUI() override;
  LPCTSTR GetClass() const override { return DUI_CTR_LIST; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  // Whether the row's widget is in the window now (for tests and
  // diagnostics; false for a row of another list).
  bool IsRowAttached(CControlUI* pControl) const;

 protected:
  friend struct ListEvents;
  GtkWidget* CreateWidget() override;
  void OnWidgetCreated() override;
  GtkWidget* ChildBox() override;
  void PlaceChild(CControlUI* child, int index) override;
  void ChildrenChanged() override;
  vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
  // Lays the rows out again before the next frame.
  void QueueUpdate();
  // Places the rows near the view into the window and takes the others out.
  void UpdateRows();
  // Gives the placed rows the list's width.
  void StretchRows();
  int RowHeight(CControlUI* row);
  GtkWidget* rows_ = nullptr;  // a GtkLayout as tall as all rows together
  unsigned int updateSource_ = 0;
  std::vector<int> rowTops_;  // per row, its top in the layout
  int contentHeight_ = 0;
  // The view the rows were last placed for.
  int placedTop_ = -1;
  int placedPage_ = -1;
};
