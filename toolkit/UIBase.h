// Basic types of the toolkit: wide texts, notifications, the callback
// interfaces a window implements, and read access to the skin archive.
#pragma once

#include <string>
#include <string_view>

#include "win32/windows.h"

using TCHAR = WCHAR;
using LPTSTR = WCHAR*;
using LPCTSTR = const WCHAR*;

class CControlUI;

// A wide text owned by the toolkit; converts to LPCTSTR.
class CDuiString {
 public:
  CDuiString() = default;
  CDuiString(LPCTSTR text) : text_(text ? text : u"") {}
  CDuiString(std::u16string text) : text_(std::move(text)) {}
  LPCTSTR GetData() const { return text_.c_str(); }
  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  operator LPCTSTR() const { return text_.c_str(); }
  const std::u16string& str() const { return text_; }
  CDuiString& operator=(LPCTSTR text) {
    text_ = text ? text : u"";
    return *this;
  }
  CDuiString& operator+=(std::u16string_view text) {
    text_ += text;
    return *this;
  }
  bool operator==(std::u16string_view other) const { return text_ == other; }
  bool operator==(LPCTSTR other) const { return text_ == std::u16string_view(other ? other : u""); }
  bool operator==(const CDuiString& other) const { return text_ == other.text_; }
  bool operator<(const CDuiString& other) const { return text_ < other.text_; }

 private:
  std::u16string text_;
};

// One notification: the sender control and what happened ("click",
// "selectchanged", ...).
struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{0, 0};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees window messages before the window does; a non-zero result with
// bHandled set stops the message there.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Asked by the dialog builder for a class the toolkit does not know.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

// Lets a window supply texts for controls by id (unused texts: null).
class IQueryControlText {
 public:
  virtual ~IQueryControlText() = default;
  virtual LPCTSTR QueryControlText(LPCTSTR lpstrId, LPCTSTR lpstrType) = 0;
};

// Routes notifications to handlers by virtual window name; the windows of
// this program use the default, nameless one.
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  bool AddVirtualWnd(CDuiString strName, CNotifyPump* pObject);
  bool RemoveVirtualWnd(CDuiString strName);
  void NotifyPump(TNotifyUI& msg);

 protected:
  virtual void OnNotifyPump(TNotifyUI& msg) {}

 private:
  struct Entry {
    CDuiString name;
    CNotifyPump* pump;
  };
  Entry virtualWnds_[8] = {};
};

// ---------------------------------------------------------------------------
// The skin archive: a ZIP in memory whose entries are encrypted with the
// traditional PKWARE method. The catalog reads its documents through these
// calls as well.

struct ZipArchive;
using HZIP = ZipArchive*;
using ZRESULT = DWORD;

constexpr ZRESULT ZR_OK = 0x00000000;
constexpr ZRESULT ZR_NOTFOUND = 0x00000500;    // no such entry
constexpr ZRESULT ZR_CORRUPT = 0x00000700;     // damaged data or checksum mismatch
constexpr ZRESULT ZR_PASSWORD = 0x00001000;    // wrong or missing password
constexpr ZRESULT ZR_ARGS = 0x00010000;        // bad handle, index or buffer
constexpr ZRESULT ZR_MEMSIZE = 0x00030000;     // buffer size is not the entry's size
constexpr ZRESULT ZR_NOTINITED = 0x00020000;   // no archive open
constexpr ZRESULT ZR_FAILED = 0x00040000;      // anything else

struct ZIPENTRY {
  int index;
  TCHAR name[MAX_PATH];
  DWORD attr;
  FILETIME atime, ctime, mtime;
  long comp_size;
  long unc_size;
};

// Opens an archive held in memory (the bytes must outlive the handle). Null
// when the bytes are not a ZIP archive.
HZIP OpenZip(const void* data, unsigned int length, LPCTSTR password);
ZRESULT CloseZip(HZIP hz);
// True for a handle opened for reading by OpenZip.
bool IsZipOpenForReading(HZIP hz);
// Looks an entry up by name (ignoring case when ignoreCase) and fills its
// index and sizes.
ZRESULT FindZipItem(HZIP hz, LPCTSTR name, bool ignoreCase, int* index, ZIPENTRY* ze);
// Unpacks a whole entry into dst, whose length must be the entry's
// uncompressed size.
ZRESULT UnzipItem(HZIP hz, int index, void* dst, unsigned int length);
