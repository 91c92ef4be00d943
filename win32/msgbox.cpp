// MessageBoxW over a GTK message dialog.
#include "win32/msgbox.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "win32/errors.h"
#include "win32/strings.h"

// Ours first: GLib defines TRUE and FALSE as macros.
#include <gtk/gtk.h>

namespace {

constexpr unsigned kTestCloseMs = 300;

GtkMessageType MessageType(UINT type) {
  struct Icon {
    UINT bits;
    GtkMessageType message;
  };
  static const Icon icons[] = {
      {MB_ICONERROR, GTK_MESSAGE_ERROR},
      {MB_ICONWARNING, GTK_MESSAGE_WARNING},
      {MB_ICONINFORMATION, GTK_MESSAGE_INFO},
  };
  for (const Icon& icon : icons)
    if ((type & 0xF0) == icon.bits) return icon.message;
  return GTK_MESSAGE_OTHER;
}

}  // namespace

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string body = text ? vx::win32::ToUtf8(text) : std::string();
  // Windows titles a box without caption "Error".
  std::string title = caption ? vx::win32::ToUtf8(caption) : std::string("Error");
  if (!gtk_init_check(nullptr, nullptr)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageType(type), GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (type & (MB_SYSTEMMODAL | MB_TASKMODAL)) gtk_window_set_keep_above(GTK_WINDOW(dialog), true);
  const char* log = std::getenv("VEXILOR_TEST_MESSAGEBOX_LOG");
  if (log && *log) {
    std::ofstream(log) << title << "\n" << body << "\n";
    g_timeout_add(
        kTestCloseMs,
        [](gpointer d) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
          return G_SOURCE_REMOVE;
        },
        dialog);
  }
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the window go from the screen before the caller goes on (or ends).
  while (gtk_events_pending()) gtk_main_iteration();
  return IDOK;
}
