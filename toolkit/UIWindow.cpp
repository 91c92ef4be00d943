// The toolkit's windows: a window handle of the message layer whose
// procedure is HandleMessage, drawn as an undecorated GTK window whose skin
// draws the caption.
#include <cstdio>
#include <cstdlib>

#include "toolkit/internal.h"
#include "win32/msgbox.h"
#include "win32/resources.h"

using namespace vx::ui;

namespace {

// GDK key values to the virtual keys the window's handlers know; 0 for keys
// that are not passed on.
int VirtualKey(guint keyval) {
  struct Key {
    guint keyval;
    int vk;
  };
  static const Key keys[] = {
      {GDK_KEY_Return, VK_RETURN}, {GDK_KEY_KP_Enter, VK_RETURN}, {GDK_KEY_Escape, VK_ESCAPE},
      {GDK_KEY_space, VK_SPACE},   {GDK_KEY_BackSpace, VK_BACK},  {GDK_KEY_Tab, VK_TAB},
      {GDK_KEY_F4, VK_F4},
  };
  for (const Key& key : keys)
    if (key.keyval == keyval) return key.vk;
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>(keyval - GDK_KEY_a + 'A');
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return static_cast<int>(0x70 + keyval - GDK_KEY_F1);
  return 0;
}

GdkPixbuf* PixbufFromBytes(const void* data, size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// The skin-loading failure box (its test mode is MessageBoxW's).
void ShowSkinLoadFailure(const CDuiString& skinFile) {
  static const char16_t kText[] = u"加载资源文件失败：";
  if (!EnsureGtk()) return;
  std::u16string text = std::u16string(kText) + skinFile.str();
  MessageBoxW(nullptr, text.c_str(), u"Duilib", MB_OK | MB_ICONERROR);
}

}  // namespace

// What ShowWindow and friends do to a toolkit window, from any process.
struct CWindowWnd::Host : vx::win32::WindowHost {
  explicit Host(CWindowWnd* window) : owner(window) {}
  GtkWindow* Window() const { return GTK_WINDOW(owner->gtkWindow_); }

  void HostShow(int command) override {
    if (!owner->gtkWindow_) return;
    GtkWidget* widget = owner->gtkWindow_;
    switch (command) {
      case SW_HIDE:
        gtk_widget_hide(widget);
        return;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case 7:  // minimised, not activated
        gtk_widget_show(widget);
        gtk_window_iconify(Window());
        iconic = true;
        return;
      case SW_MAXIMIZE:
        gtk_widget_show(widget);
        gtk_window_deiconify(Window());
        gtk_window_maximize(Window());
        iconic = false;
        return;
      case SW_RESTORE:
        gtk_window_deiconify(Window());
        gtk_window_unmaximize(Window());
        gtk_widget_show(widget);
        gtk_window_present(Window());
        iconic = false;
        return;
      case SW_SHOWNORMAL:
        gtk_window_deiconify(Window());
        gtk_widget_show(widget);
        iconic = false;
        return;
      default:
        gtk_widget_show(widget);
        return;
    }
  }
  void HostBringToFront() override {
    if (!owner->gtkWindow_) return;
    gtk_window_present(Window());
    raised += 1;
  }
  bool HostIsIconic() const override { return iconic; }
  bool HostIsVisible() const override { return owner->gtkWindow_ && gtk_widget_get_visible(owner->gtkWindow_); }

  CWindowWnd* owner;
  bool iconic = false;
  int raised = 0;
};

// GTK events of a toolkit window turned into its messages.
struct WindowEvents {
  static gboolean Key(GtkWidget*, GdkEventKey* event, CWindowWnd* window) {
    int vk = VirtualKey(event->keyval);
    if (!vk || !window->hwnd_) return FALSE;
    auto* impl = dynamic_cast<WindowImplBase*>(window);
    if (impl) {
      LRESULT result = 0;
      if (impl->m_PaintManager.PreMessageHandler(WM_KEYDOWN, static_cast<WPARAM>(vk), 0, result)) return TRUE;
      impl->m_defaultReached = false;
    }
    window->HandleMessage(WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
    // Taken by the program unless it left the key to the default handling.
    return impl ? !impl->m_defaultReached : FALSE;
  }

  static gboolean Press(GtkWidget* widget, GdkEventButton* event, CWindowWnd* window) {
    auto* impl = dynamic_cast<WindowImplBase*>(window);
    if (!impl || event->button != 1 || !window->hwnd_) return FALSE;
    int originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &originX, &originY);
    int x = static_cast<int>(event->x_root) - originX, y = static_cast<int>(event->y_root) - originY;
    const RECT& caption = impl->m_PaintManager.GetCaptionRect();
    int width = gtk_widget_get_allocated_width(widget);
    if (y < caption.top || y >= caption.bottom || x < caption.left || x >= width - caption.right) return FALSE;
    if (event->type == GDK_2BUTTON_PRESS) {
      window->HandleMessage(WM_SYSCOMMAND, SC_MAXIMIZE_CAPTION, 0);
      return TRUE;
    }
    if (event->type == GDK_BUTTON_PRESS)
      gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
  }

  static gboolean Delete(GtkWidget*, GdkEvent*, CWindowWnd* window) {
    if (window->hwnd_) PostMessageW(window->hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;  // the window goes through WM_CLOSE, not behind the program's back
  }

  static gboolean State(GtkWidget*, GdkEventWindowState* event, CWindowWnd* window) {
    if (window->host_ && (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
      window->host_->iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }
};

// ----------------------------------------------------------------------------
// CWindowWnd

CWindowWnd::~CWindowWnd() {
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    vx::win32::SetWindowHost(hwnd_, nullptr);
    DestroyWindow(hwnd_);
  }
  DestroyGtkWindow();
  delete host_;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx,
                        int cy, HMENU hMenu) {
  if (!EnsureGtk()) return nullptr;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &CWindowWnd::WindowProc;
  wc.hInstance = CPaintManagerUI::GetInstance();
  wc.lpszClassName = GetWindowClassName();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  HWND hwnd = CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName, dwStyle, x, y, cx, cy, hwndParent, hMenu,
                              CPaintManagerUI::GetInstance(), this);
  if (hwnd && (dwStyle & WS_VISIBLE)) ::ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

LRESULT CWindowWnd::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = nullptr;
  if (uMsg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    self = static_cast<CWindowWnd*>(cs->lpCreateParams);
    self->hwnd_ = hWnd;
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  if (uMsg == WM_NCDESTROY) {
    LRESULT result = self->HandleMessage(uMsg, wParam, lParam);
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->OnFinalMessage(hWnd);
    return result;
  }
  return self->HandleMessage(uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd_, uMsg, wParam, lParam);
}

void CWindowWnd::MakeGtkWindow() {
  gtkWindow_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(gtkWindow_);
  gtk_window_set_decorated(GTK_WINDOW(gtkWindow_), FALSE);
  WCHAR title[256] = {};
  GetWindowTextW(hwnd_, title, 256);
  gtk_window_set_title(GTK_WINDOW(gtkWindow_), Utf8(title).c_str());
  WCHAR className[256] = {};
  GetClassNameW(hwnd_, className, 256);
  gtk_widget_set_name(gtkWindow_, Utf8(className).c_str());
  gtk_widget_add_events(gtkWindow_, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(gtkWindow_, "key-press-event", G_CALLBACK(WindowEvents::Key), this);
  g_signal_connect(gtkWindow_, "button-press-event", G_CALLBACK(WindowEvents::Press), this);
  g_signal_connect(gtkWindow_, "delete-event", G_CALLBACK(WindowEvents::Delete), this);
  g_signal_connect(gtkWindow_, "window-state-event", G_CALLBACK(WindowEvents::State), this);
  delete host_;
  host_ = new Host(this);
  vx::win32::SetWindowHost(hwnd_, host_);
}

void CWindowWnd::DestroyGtkWindow() {
  if (hwnd_) vx::win32::SetWindowHost(hwnd_, nullptr);
  if (gtkWindow_) {
    g_signal_handlers_disconnect_by_data(gtkWindow_, this);
    gtk_widget_destroy(gtkWindow_);
    g_object_unref(gtkWindow_);
    gtkWindow_ = nullptr;
  }
  if (modalLoop_) g_main_loop_quit(static_cast<GMainLoop*>(modalLoop_));
}

UINT CWindowWnd::ShowModal() {
  if (!hwnd_ || !OnWindowThread()) return 0;
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  modalLoop_ = loop;
  PushModalLoop(loop);
  if (gtkWindow_) g_main_loop_run(loop);
  int quitCode = TakeQuitCode(loop);
  PopModalLoop(loop);
  modalLoop_ = nullptr;
  g_main_loop_unref(loop);
  // The loops further out end too.
  if (quitCode >= 0) {
    PostQuitMessage(quitCode);
    return static_cast<UINT>(quitCode);
  }
  return 0;
}

void CWindowWnd::ShowWindow(bool bShow, bool) {
  if (hwnd_) ::ShowWindow(hwnd_, bShow ? SW_SHOWNORMAL : SW_HIDE);
}

void CWindowWnd::Close(UINT nRet) {
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, nRet, 0);
}

void CWindowWnd::CenterWindow() {
  if (!hwnd_) return;
  vx::win32::CallOnWindowThread(hwnd_, [this]() -> LRESULT {
    if (!gtkWindow_) return 0;
    GdkDisplay* display = gtk_widget_get_display(gtkWindow_);
    GdkWindow* gdkWindow = gtk_widget_get_window(gtkWindow_);
    GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow)
                                    : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return 0;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(gtkWindow_), &width, &height);
    gtk_window_move(GTK_WINDOW(gtkWindow_), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return 0;
  });
}

void CWindowWnd::SetIcon(UINT nRes) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(nRes), RT_GROUP_ICON);
  if (!resource) return;
  HGLOBAL data = LoadResource(module, resource);
  DWORD size = SizeofResource(module, resource);
  if (!data || !size) return;
  const void* bytes = LockResource(data);
  vx::win32::CallOnWindowThread(hwnd_, [&]() -> LRESULT {
    if (!gtkWindow_) return 0;
    GdkPixbuf* icon = PixbufFromBytes(bytes, size);
    if (!icon) return 0;
    gtk_window_set_icon(GTK_WINDOW(gtkWindow_), icon);
    g_object_unref(icon);
    return 0;
  });
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(hwnd_, uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(hwnd_, uMsg, wParam, lParam) != FALSE;
}

// ----------------------------------------------------------------------------
// WindowImplBase

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
  LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  style = (style & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
  MakeGtkWindow();
  m_PaintManager.Init(hwnd_, gtkWindow_);

  CDuiString skinFile = GetSkinFile();
  CDuiString folder = GetSkinFolder();
  CDuiString path = folder.IsEmpty() ? skinFile : CDuiString(folder.str() + u"/" + skinFile.str());
  CDialogBuilder builder;
  CControlUI* root = builder.Create(path, GetSkinType(), this, &m_PaintManager);
  if (!root) {
    ShowSkinLoadFailure(skinFile);
    exit(1);
  }
  m_PaintManager.AttachDialog(root);

  auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
  int width = m_PaintManager.GetInitWidth(), height = m_PaintManager.GetInitHeight();
  if (width <= 0 && cs && cs->cx != CW_USEDEFAULT && cs->cx > 0) width = cs->cx;
  if (height <= 0 && cs && cs->cy != CW_USEDEFAULT && cs->cy > 0) height = cs->cy;
  if (width > 0 && height > 0) gtk_window_set_default_size(GTK_WINDOW(gtkWindow_), width, height);

  m_PaintManager.AddPreMessageFilter(this);
  m_PaintManager.AddNotifier(this);
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  switch (wParam & 0xFFF0) {
    case SC_MINIMIZE:
      ::ShowWindow(hwnd_, SW_MINIMIZE);
      break;
    case SC_MAXIMIZE:
      ::ShowWindow(hwnd_, SW_MAXIMIZE);
      break;
    case SC_RESTORE:
      ::ShowWindow(hwnd_, SW_RESTORE);
      break;
    case SC_CLOSE:
      ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      break;
  }
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  DestroyWindow(hwnd_);
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  m_defaultReached = true;
  BOOL handled = TRUE;
  switch (uMsg) {
    case WM_CREATE:
      return OnCreate(uMsg, wParam, lParam, handled);
    case WM_CLOSE:
      return OnClose(uMsg, wParam, lParam, handled);
    case WM_SYSCOMMAND:
      return OnSysCommand(uMsg, wParam, lParam, handled);
    case WM_DESTROY:
      m_PaintManager.RemoveNotifier(this);
      UnregisterToolkitWindow(hwnd_);
      DestroyGtkWindow();
      return 0;
  }
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    LRESULT result = ResponseDefaultKeyEvent(wParam);
    bHandled = result != 0;
    return result;
  }
  return FALSE;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  NotifyPump(msg);
  if (msg.sType == u"click") OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString& name = msg.pSender->GetName();
  if (name == u"closebtn") Close(1);
  else if (name == u"minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == u"maxbtn") SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == u"restorebtn") SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}
