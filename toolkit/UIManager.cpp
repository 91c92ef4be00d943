// The paint manager, the window thread's GLib side (the message source and
// the modal loops), skin file reading and the small value parsers.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "toolkit/internal.h"

namespace vx::ui {
namespace {

// Where skins are read from when no skin archive is open.
struct ResourceState {
  std::mutex mutex;
  std::u16string resourcePath;
  HINSTANCE instance = nullptr;
};

ResourceState& Resources() {
  static ResourceState* state = new ResourceState;  // read by workers until exit
  return *state;
}

std::atomic<DWORD> windowThread{0};
std::mutex gtkInitMutex;

struct ModalLoop {
  GMainLoop* loop;
  int quitCode;
};
std::vector<ModalLoop> modalLoops;
std::map<HWND, CPaintManagerUI*> toolkitWindows;

// Delivers the thread's window messages from the GLib loop: sent messages
// first (PeekMessageW sees to that), then posted ones, a batch at a time so
// that drawing goes on under a flood of worker messages.
struct MessageSource {
  GSource base;
  gpointer fdTag;
};

gboolean SourcePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return vx::win32::MessageQueueHasWork();
}

gboolean SourceCheck(GSource* source) {
  auto* self = reinterpret_cast<MessageSource*>(source);
  return (g_source_query_unix_fd(source, self->fdTag) & G_IO_IN) || vx::win32::MessageQueueHasWork();
}

gboolean SourceDispatch(GSource*, GSourceFunc, gpointer) {
  MSG msg;
  for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      if (!modalLoops.empty()) {
        modalLoops.back().quitCode = static_cast<int>(msg.wParam);
        g_main_loop_quit(modalLoops.back().loop);
      }
      break;
    }
    auto it = toolkitWindows.find(msg.hwnd);
    if (it != toolkitWindows.end()) {
      LRESULT result = 0;
      if (it->second->PreMessageHandler(msg.message, msg.wParam, msg.lParam, result)) continue;
    }
    DispatchMessageW(&msg);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs messageSourceFuncs = {SourcePrepare, SourceCheck, SourceDispatch, nullptr, nullptr, nullptr};

std::map<std::u16string, GdkPixbuf*>& ImageCache() {
  static auto* cache = new std::map<std::u16string, GdkPixbuf*>;
  return *cache;
}

}  // namespace

bool EnsureGtk() {
  if (DWORD thread = windowThread.load()) return thread == GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(gtkInitMutex);
  if (DWORD thread = windowThread.load()) return thread == GetCurrentThreadId();
  if (!gtk_init_check(nullptr, nullptr)) return false;
  windowThread = GetCurrentThreadId();
  GSource* source = g_source_new(&messageSourceFuncs, sizeof(MessageSource));
  reinterpret_cast<MessageSource*>(source)->fdTag =
      g_source_add_unix_fd(source, vx::win32::MessageQueueWakeFd(), G_IO_IN);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

bool OnWindowThread() {
  DWORD thread = windowThread.load();
  return thread != 0 && thread == GetCurrentThreadId();
}

void PushModalLoop(GMainLoop* loop) { modalLoops.push_back({loop, -1}); }

void PopModalLoop(GMainLoop* loop) {
  auto it = std::find_if(modalLoops.begin(), modalLoops.end(), [loop](const ModalLoop& m) { return m.loop == loop; });
  if (it != modalLoops.end()) modalLoops.erase(it);
}

int TakeQuitCode(GMainLoop* loop) {
  for (auto& m : modalLoops)
    if (m.loop == loop) return m.quitCode;
  return -1;
}

void RegisterToolkitWindow(HWND hwnd, CPaintManagerUI* manager) { toolkitWindows[hwnd] = manager; }
void UnregisterToolkitWindow(HWND hwnd) { toolkitWindows.erase(hwnd); }

bool ParseInt(std::u16string_view text, int& value) {
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == u'-' || text[0] == u'+') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    if (v > 0x7FFFFFFF) return false;
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

bool ParseBool(std::u16string_view text, bool& value) {
  if (text == u"true") return value = true, true;
  if (text == u"false") return value = false, true;
  return false;
}

static bool ParseInts(std::u16string_view text, int* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    size_t comma = text.find(u',');
    if ((comma == std::u16string_view::npos) != (i + 1 == count)) return false;
    std::u16string_view part = text.substr(0, comma);
    while (!part.empty() && part.front() == u' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == u' ') part.remove_suffix(1);
    if (!ParseInt(part, out[i])) return false;
    if (comma != std::u16string_view::npos) text.remove_prefix(comma + 1);
  }
  return true;
}

bool ParseRect(std::u16string_view text, RECT& rect) {
  int v[4];
  if (!ParseInts(text, v, 4)) return false;
  rect = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(std::u16string_view text, int& cx, int& cy) {
  int v[2];
  if (!ParseInts(text, v, 2)) return false;
  cx = v[0];
  cy = v[1];
  return true;
}

bool ParseColor(std::u16string_view text, DWORD& color) {
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != u'#') return false;
  DWORD v = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char16_t c = text[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    v = v * 16 + static_cast<DWORD>(d);
  }
  color = text.size() == 7 ? (0xFF000000u | v) : v;
  return true;
}

bool ParseImage(std::u16string_view text, std::shared_ptr<UIImage>& image, std::string& error) {
  auto result = std::make_shared<UIImage>();
  if (text.empty()) {
    image.reset();
    return true;
  }
  if (text.find(u'=') == std::u16string_view::npos) {
    result->file = text;
    image = result;
    return true;
  }
  // key='value' pairs separated by spaces.
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == u' ') ++i;
    if (i == text.size()) break;
    size_t eq = text.find(u'=', i);
    if (eq == std::u16string_view::npos || eq + 1 >= text.size() || text[eq + 1] != u'\'') {
      error = "malformed image description";
      return false;
    }
    std::u16string_view key = text.substr(i, eq - i);
    size_t end = text.find(u'\'', eq + 2);
    if (end == std::u16string_view::npos) {
      error = "unterminated value in image description";
      return false;
    }
    std::u16string_view value = text.substr(eq + 2, end - eq - 2);
    if (key == u"file") {
      result->file = value;
    } else if (key == u"dest") {
      if (!ParseRect(value, result->dest)) return error = "bad dest rectangle", false;
      result->hasDest = true;
    } else if (key == u"source") {
      if (!ParseRect(value, result->source)) return error = "bad source rectangle", false;
      result->hasSource = true;
    } else {
      error = "unknown image key \"" + Utf8(key) + "\"";
      return false;
    }
    i = end + 1;
    // Tolerate a doubled closing quote, a slip some skins carry.
    while (i < text.size() && text[i] == u'\'') ++i;
  }
  if (result->file.empty()) {
    error = "image description without file";
    return false;
  }
  image = result;
  return true;
}

GdkPixbuf* LoadImageFile(const std::u16string& name) {
  auto& cache = ImageCache();
  std::u16string key = vx::win32::Folded(name);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  GdkPixbuf* pixbuf = nullptr;
  std::string bytes;
  if (CPaintManagerUI::LoadResourceFile(name.c_str(), bytes)) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pixbuf) g_object_ref(pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
  }
  cache[key] = pixbuf;
  return pixbuf;
}

}  // namespace vx::ui

using namespace vx::ui;

// ----------------------------------------------------------------------------
// CNotifyPump

bool CNotifyPump::AddVirtualWnd(CDuiString strName, CNotifyPump* pObject) {
  for (auto& entry : virtualWnds_) {
    if (!entry.pump) {
      entry = {strName, pObject};
      return true;
    }
  }
  return false;
}

bool CNotifyPump::RemoveVirtualWnd(CDuiString strName) {
  for (auto& entry : virtualWnds_) {
    if (entry.pump && entry.name == strName) {
      entry = {};
      return true;
    }
  }
  return false;
}

void CNotifyPump::NotifyPump(TNotifyUI& msg) {
  if (!msg.sVirtualWnd.IsEmpty()) {
    for (auto& entry : virtualWnds_)
      if (entry.pump && entry.name == msg.sVirtualWnd) return entry.pump->NotifyPump(msg);
  }
  OnNotifyPump(msg);
}

// ----------------------------------------------------------------------------
// CPaintManagerUI

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
  if (hwnd_) UnregisterToolkitWindow(hwnd_);
  delete root_;
}

void CPaintManagerUI::SetResourceZip(LPVOID pVoid, unsigned int len, LPCTSTR password) {
  vx::skin::SetSkinArchive(pVoid, len, password);
}

HZIP CPaintManagerUI::GetResourceZipHandle() { return vx::skin::SkinArchive(); }

void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath) {
  ResourceState& state = Resources();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.resourcePath = pStrPath ? pStrPath : u"";
}

CDuiString CPaintManagerUI::GetResourcePath() {
  ResourceState& state = Resources();
  std::lock_guard<std::mutex> lock(state.mutex);
  return CDuiString(state.resourcePath);
}

void CPaintManagerUI::SetInstance(HINSTANCE hInst) {
  ResourceState& state = Resources();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.instance = hInst;
}

HINSTANCE CPaintManagerUI::GetInstance() {
  ResourceState& state = Resources();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.instance;
}

bool CPaintManagerUI::LoadResourceFile(LPCTSTR name, std::string& bytes) {
  if (!name || !*name) return false;
  HZIP zip = GetResourceZipHandle();
  if (zip) {
    int index = -1;
    ZIPENTRY entry;
    if (FindZipItem(zip, name, true, &index, &entry) != ZR_OK) return false;
    bytes.assign(static_cast<size_t>(entry.unc_size), '\0');
    return UnzipItem(zip, index, bytes.data(), static_cast<unsigned int>(bytes.size())) == ZR_OK;
  }
  std::u16string path = GetResourcePath().str();
  if (!path.empty() && path.back() != u'/') path += u'/';
  std::u16string relative(name);
  // Skin file names never leave the resource folder.
  if (relative.find(u"..") != std::u16string::npos || relative[0] == u'/') return false;
  std::ifstream in(Utf8(path + relative), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void CPaintManagerUI::Init(HWND hWnd, GtkWidget* window) {
  hwnd_ = hWnd;
  window_ = window;
  RegisterToolkitWindow(hWnd, this);
}

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
  if (!pControl) return false;
  delete root_;
  root_ = pControl;
  pControl->SetManager(this, nullptr);
  if (window_) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_));
    if (child) gtk_container_remove(GTK_CONTAINER(window_), child);
    gtk_container_add(GTK_CONTAINER(window_), pControl->GetWidget());
  }
  return true;
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const {
  if (!pstrName) return nullptr;
  return FindControlByName(root_, pstrName);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const {
  if (!pParent || !pstrName) return nullptr;
  return FindControlByName(pParent, pstrName);
}

bool CPaintManagerUI::AddNotifier(INotifyUI* pControl) {
  if (!pControl || std::find(notifiers_.begin(), notifiers_.end(), pControl) != notifiers_.end()) return false;
  notifiers_.push_back(pControl);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pControl) {
  auto it = std::find(notifiers_.begin(), notifiers_.end(), pControl);
  if (it == notifiers_.end()) return false;
  notifiers_.erase(it);
  return true;
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam, LPARAM lParam,
                                 bool bAsync) {
  TNotifyUI msg;
  msg.pSender = pControl;
  msg.sType = pstrMessage;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, bAsync);
}

void CPaintManagerUI::SendNotify(TNotifyUI& Msg, bool bAsync) {
  Msg.dwTimestamp = GetTickCount();
  if (bAsync) {
    struct Pending {
      CPaintManagerUI* manager;
      TNotifyUI msg;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          pending->manager->SendNotify(pending->msg, false);
          return G_SOURCE_REMOVE;
        },
        new Pending{this, Msg});
    return;
  }
  if (hwnd_ && !OnWindowThread() && windowThread) {
    vx::win32::CallOnWindowThread(hwnd_, [&] {
      SendNotify(Msg, false);
      return LRESULT{0};
    });
    return;
  }
  // A notifier may remove itself or others while being notified.
  std::vector<INotifyUI*> notifiers = notifiers_;
  for (INotifyUI* notifier : notifiers)
    if (std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end()) notifier->Notify(Msg);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* pFilter) {
  if (!pFilter || std::find(preFilters_.begin(), preFilters_.end(), pFilter) != preFilters_.end()) return false;
  preFilters_.push_back(pFilter);
  return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* pFilter) {
  auto it = std::find(preFilters_.begin(), preFilters_.end(), pFilter);
  if (it == preFilters_.end()) return false;
  preFilters_.erase(it);
  return true;
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  for (IMessageFilterUI* filter : std::vector<IMessageFilterUI*>(preFilters_)) {
    bool handled = false;
    LRESULT result = filter->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = result;
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::AddOptionGroup(const CDuiString& group, COptionUI* option) {
  auto& members = optionGroups_[group];
  if (std::find(members.begin(), members.end(), option) == members.end()) members.push_back(option);
}

void CPaintManagerUI::RemoveOptionGroup(const CDuiString& group, COptionUI* option) {
  auto it = optionGroups_.find(group);
  if (it == optionGroups_.end()) return;
  auto& members = it->second;
  members.erase(std::remove(members.begin(), members.end(), option), members.end());
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(const CDuiString& group) const {
  auto it = optionGroups_.find(group);
  return it == optionGroups_.end() ? std::vector<COptionUI*>{} : it->second;
}
