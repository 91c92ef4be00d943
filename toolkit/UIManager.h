// The paint manager (one per window: its controls, notifiers, message
// filters and the skin archive), the dialog builder, and the window classes.
#pragma once

#include <map>
#include <vector>

#include "toolkit/UIControls.h"

typedef struct _GtkWidget GtkWidget;

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();

  // The skin archive: every skin file and image comes out of it once set.
  // The bytes must stay valid for the life of the process. A second call
  // replaces the archive.
  static void SetResourceZip(LPVOID pVoid, unsigned int len, LPCTSTR password = nullptr);
  static HZIP GetResourceZipHandle();
  // The folder skin files are read from when no archive is set.
  static void SetResourcePath(LPCTSTR pStrPath);
  static CDuiString GetResourcePath();
  static void SetInstance(HINSTANCE hInst);
  static HINSTANCE GetInstance();
  // Reads a skin file (archive first, else the resource folder); false when
  // absent.
  static bool LoadResourceFile(LPCTSTR name, std::string& bytes);

  void Init(HWND hWnd, GtkWidget* window);
  HWND GetPaintWindow() const { return hwnd_; }
  GtkWidget* GetPaintGtkWindow() const { return window_; }
  CControlUI* GetRoot() const { return root_; }
  // Takes ownership of the tree.
  bool AttachDialog(CControlUI* pControl);

  // The control of this window with exactly that name.
  CControlUI* FindControl(LPCTSTR pstrName) const;
  // The control with that name inside pParent's subtree.
  CControlUI* FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const;

  bool AddNotifier(INotifyUI* pControl);
  bool RemoveNotifier(INotifyUI* pControl);
  // Synchronous: every notifier has seen it when this returns. Asynchronous:
  // queued to the window thread.
  void SendNotify(TNotifyUI& Msg, bool bAsync = false);
  void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool bAsync = false);

  bool AddPreMessageFilter(IMessageFilterUI* pFilter);
  bool RemovePreMessageFilter(IMessageFilterUI* pFilter);
  // Runs the pre-message filters; true when one took the message.
  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

  // Option groups: the options of one group name in this window.
  void AddOptionGroup(const CDuiString& group, COptionUI* option);
  void RemoveOptionGroup(const CDuiString& group, COptionUI* option);
  std::vector<COptionUI*> GetOptionGroup(const CDuiString& group) const;

  // Default attributes and the caption (the area that drags the window).
  RECT& GetCaptionRect() { return caption_; }
  void SetInitSize(int cx, int cy) {
    initWidth_ = cx;
    initHeight_ = cy;
  }
  int GetInitWidth() const { return initWidth_; }
  int GetInitHeight() const { return initHeight_; }

 private:
  HWND hwnd_ = nullptr;
  GtkWidget* window_ = nullptr;
  CControlUI* root_ = nullptr;
  std::vector<INotifyUI*> notifiers_;
  std::vector<IMessageFilterUI*> preFilters_;
  std::map<CDuiString, std::vector<COptionUI*>> optionGroups_;
  RECT caption_{0, 0, 0, 0};
  int initWidth_ = 0;
  int initHeight_ = 0;
};

// Builds a control tree from a skin file in the archive.
class CDialogBuilder {
 public:
  // xml: the skin file name. type: must be empty or null (skins are files).
  // Returns the root, or null when the file is missing or malformed; then
  // GetLastErrorMessage says where.
  CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr, IDialogBuilderCallback* pCallback = nullptr,
                     CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
  // Builds from skin text held in memory; `fileName` names it in errors.
  CControlUI* CreateFromText(const std::string& text, LPCTSTR fileName, IDialogBuilderCallback* pCallback,
                             CPaintManagerUI* pManager, CControlUI* pParent = nullptr);
  const CDuiString& GetLastErrorMessage() const { return error_; }

 private:
  CDuiString error_;
};

// What a double-click on the skin's caption sends the window as
// WM_SYSCOMMAND: the maximise request with the caption's hit-test code (2)
// in its low bits, the form Windows gives it.
constexpr WPARAM SC_MAXIMIZE_CAPTION = SC_MAXIMIZE | 2;

// The window class of the toolkit: a window handle whose procedure is
// HandleMessage, and a GTK window drawn from the skin.
class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();

  HWND GetHWND() const { return hwnd_; }
  operator HWND() const { return hwnd_; }

  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
  // Shows the window normally and runs the window thread's message loop
  // until the window is gone or WM_QUIT arrives; WM_QUIT is then posted
  // again for the loops further out. Returns the quit code or 0.
  UINT ShowModal();
  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  // Posts WM_CLOSE with nRet as wParam.
  void Close(UINT nRet = 1);
  // Centres the window on the work area of its monitor.
  void CenterWindow();
  // Big and small icons from icon group nRes of the program's resources:
  // the resource of type RT_GROUP_ICON ("#14") named "#nRes", an image file
  // GdkPixbuf reads (.ico with its sizes, or .png), linked in with
  // vx_add_resource(target "#14" "#1" icon.ico).
  void SetIcon(UINT nRes);

  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

 protected:
  virtual LPCTSTR GetWindowClassName() const = 0;
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnFinalMessage(HWND hWnd) {}
  static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // Makes the GTK window of hwnd_ (on WM_CREATE).
  void MakeGtkWindow();
  void DestroyGtkWindow();

  HWND hwnd_ = nullptr;
  GtkWidget* gtkWindow_ = nullptr;
  void* modalLoop_ = nullptr;
  struct Host;
  Host* host_ = nullptr;  // owned
  friend struct WindowEvents;
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  // The initialisation hook: the skin is built and the window registered
  // for notifications, the window is not shown yet.
  virtual void InitWindow() {}
  void OnFinalMessage(HWND hWnd) override {}
  void Notify(TNotifyUI& msg) override;
  // The default "click" handling: "closebtn" posts WM_CLOSE (wParam 1),
  // "minbtn", "maxbtn", "restorebtn" minimise, maximise and restore.
  virtual void OnClick(TNotifyUI& msg);

  CControlUI* CreateControl(LPCTSTR pstrClass) override { return nullptr; }
  LPCTSTR QueryControlText(LPCTSTR lpstrId, LPCTSTR lpstrType) override { return nullptr; }
  // Enter and Escape arrive here before anything else; non-zero keeps them
  // from the message handler.
  virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam) { return FALSE; }
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 protected:
  virtual CDuiString GetSkinFolder() { return CDuiString(); }
  virtual CDuiString GetSkinFile() = 0;
  virtual LPCTSTR GetSkinType() { return nullptr; }
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  CPaintManagerUI m_PaintManager;
  // Set when a message reached the default handling here; the key and
  // caption events use it to know whether the program took the message.
  bool m_defaultReached = false;
  friend struct WindowEvents;
};
