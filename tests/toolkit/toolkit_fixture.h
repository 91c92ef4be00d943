// Shared by the toolkit tests: the sample skin archive of the test program,
// a window over the sample skin, and helpers to run the GTK loop until
// something happened.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/UIlib.h"

#include <gtk/gtk.h>  // after ours: GLib's TRUE and FALSE are macros

namespace vx::test {

// Hands the test program's own skin archive (IDR_ZIPRES) to the toolkit.
// False when the resource is missing.
bool UseSampleSkinArchive();

// Runs the GTK loop until `done` holds or 10 seconds pass; true when done.
bool RunUntil(const std::function<bool()>& done);

// Records every notification it sees.
struct NotifyRecorder : INotifyUI {
  struct Entry {
    std::u16string sender;
    std::u16string type;
  };
  std::vector<Entry> seen;
  void Notify(TNotifyUI& msg) override {
    seen.push_back({msg.pSender ? msg.pSender->GetName().str() : u"", msg.sType.str()});
  }
};

// The sample window: main.xml under the class name and title given.
class SampleWindow : public WindowImplBase {
 public:
  SampleWindow(std::u16string className, std::u16string skin = u"main.xml")
      : className_(std::move(className)), skin_(std::move(skin)) {}
  CPaintManagerUI& Manager() { return m_PaintManager; }
  GtkWidget* Gtk() const { return gtkWindow_; }

  std::function<void()> onInit;
  std::function<LRESULT(UINT, WPARAM, LPARAM, bool&)> onMessage;
  std::function<LRESULT(WPARAM)> onDefaultKey;
  std::vector<std::u16string> notified;
  bool initialised = false;

 protected:
  LPCTSTR GetWindowClassName() const override { return className_.c_str(); }
  CDuiString GetSkinFile() override { return CDuiString(skin_); }
  void InitWindow() override {
    initialised = true;
    if (onInit) onInit();
  }
  void Notify(TNotifyUI& msg) override {
    notified.push_back(msg.pSender->GetName().str() + u"." + msg.sType.str());
    WindowImplBase::Notify(msg);
  }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override {
    return onDefaultKey ? onDefaultKey(wParam) : WindowImplBase::ResponseDefaultKeyEvent(wParam);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (onMessage) {
      bool handled = false;
      LRESULT result = onMessage(uMsg, wParam, lParam, handled);
      if (handled) return result;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 private:
  std::u16string className_;
  std::u16string skin_;
};

}  // namespace vx::test
