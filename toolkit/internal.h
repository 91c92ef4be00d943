// Shared inside the toolkit only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// Ours first: GLib defines TRUE and FALSE as macros, which would rewrite the
// layer's constants of the same names.
#include "toolkit/UIlib.h"
#include "win32/strings.h"

#include <gtk/gtk.h>

namespace vx::ui {

inline std::string Utf8(std::u16string_view text) { return vx::win32::ToUtf8(text); }
inline std::u16string Wide(std::string_view text) { return vx::win32::FromUtf8(text); }

// Initialises GTK on the calling thread, which becomes the window thread,
// and hooks the thread's message queue into the GLib loop. False without a
// display.
bool EnsureGtk();
bool OnWindowThread();

// Modal loops of the window thread, innermost last.
void PushModalLoop(GMainLoop* loop);
void PopModalLoop(GMainLoop* loop);
// Set when the innermost loop ended because WM_QUIT arrived; -1 otherwise.
int TakeQuitCode(GMainLoop* loop);

// Finds the toolkit window of a handle (for the pre-translation of posted
// messages).
void RegisterToolkitWindow(HWND hwnd, CPaintManagerUI* manager);
void UnregisterToolkitWindow(HWND hwnd);

// Parses an image description; false (and the reason) when malformed.
bool ParseImage(std::u16string_view text, std::shared_ptr<UIImage>& image, std::string& error);
// The decoded picture of an archive file, cached; null when missing.
GdkPixbuf* LoadImageFile(const std::u16string& name);

// The first control of the subtree (the control itself included) with that
// name; null when there is none.
CControlUI* FindControlByName(CControlUI* control, std::u16string_view name);

bool ParseColor(std::u16string_view text, DWORD& color);
bool ParseInt(std::u16string_view text, int& value);
bool ParseBool(std::u16string_view text, bool& value);
bool ParseRect(std::u16string_view text, RECT& rect);
bool ParseSize(std::u16string_view text, int& cx, int& cy);

}  // namespace vx::ui

struct UIImage {
  std::u16string file;
  bool hasDest = false;
  RECT dest{0, 0, 0, 0};
  bool hasSource = false;
  RECT source{0, 0, 0, 0};
};
