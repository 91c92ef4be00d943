// What the scan tests share: a throw-away prefix with its system.reg, the
// window state the checks work on, catalog documents packed by the packer
// into the catalog store, and a window on its own thread that records what
// the checks post to it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "report/WindowState.h"
#include "win32/prefix_fixture.h"
#include "win32/thread_window.h"
#include "win32/windows.h"

namespace vx::test {

// A window on its own thread that copies every MSG_STATUS_TEXT text when it
// handles the message, as the main window does.
class RecordingWindow {
 public:
  RecordingWindow();
  HWND Handle() const { return window_.Handle(); }
  // Waits until every message posted before the call has been handled, and
  // returns the status texts received so far (a null text as "<null>").
  std::vector<std::u16string> StatusTexts();
  // The numbers of all messages received so far, in order.
  std::vector<UINT> Messages();

 private:
  void Record(UINT message, WPARAM wParam);

  std::mutex lock_;
  std::vector<std::u16string> texts_;
  std::vector<UINT> messages_;
  ThreadWindow window_;  // last: its thread records into the members above
};

struct Product {
  bool wow6432Node;
  std::string key;
  std::optional<std::string> displayName;  // none: the subkey has no DisplayName
};

// system.reg in Wine's format with the given Uninstall entries.
std::string SystemRegText(const std::vector<Product>& products);

class ScanFixture {
 public:
  ScanFixture();
  PrefixFixture prefix;
  WindowState state;
  RecordingWindow window;

  // Packs the XML with the packer and parses it into the store's document.
  void LoadDocument(const char16_t* entryName, const std::string& xml);
  // Empties every document of the catalog store.
  static void ClearStore();
  void WriteProducts(const std::vector<Product>& products);
  // A file below drive_c, given with "/".
  void AddFile(const std::string& relative);
};

// One IMAGE entry from name/value pairs (a value of "" gives an empty-element
// tag); index false leaves out INDEX.
std::string Entry(const std::vector<std::pair<std::string, std::string>>& values, bool index = true);
// A document around entries.
std::string Document(const std::vector<std::string>& entries);

}  // namespace vx::test
