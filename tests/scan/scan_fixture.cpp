#include "scan_fixture.h"

#include <gtest/gtest.h>

#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "test_catalog_support.h"

namespace vx::test {

namespace {

std::string RegEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

RecordingWindow::RecordingWindow() : window_([this](UINT message, WPARAM wParam, LPARAM) { Record(message, wParam); }) {}

void RecordingWindow::Record(UINT message, WPARAM wParam) {
  std::lock_guard<std::mutex> guard(lock_);
  messages_.push_back(message);
  if (message == MSG_STATUS_TEXT) {
    const auto* text = reinterpret_cast<const WCHAR*>(wParam);
    texts_.push_back(text != nullptr ? std::u16string(text) : u"<null>");
  }
}

std::vector<std::u16string> RecordingWindow::StatusTexts() {
  window_.Sync();
  std::lock_guard<std::mutex> guard(lock_);
  return texts_;
}

std::vector<UINT> RecordingWindow::Messages() {
  window_.Sync();
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

std::string SystemRegText(const std::vector<Product>& products) {
  std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall] 1700000000\n"
      "#time=1da0000000000000\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall] 1700000000\n"
      "#time=1da0000000000000\n"
      "\n";
  for (const Product& product : products) {
    text += std::string("[Software\\\\") + (product.wow6432Node ? "Wow6432Node\\\\" : "") +
            "Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\" + RegEscape(product.key) + "] 1700000001\n";
    text += "#time=1da0000000000001\n";
    if (product.displayName) text += "\"DisplayName\"=\"" + RegEscape(*product.displayName) + "\"\n";
    text += "\"Publisher\"=\"Test\"\n\n";
  }
  return text;
}

ScanFixture::ScanFixture() {
  state.SetSystemDrive(u'C');
  state.windowHandle = window.Handle();
  ClearStore();
  WriteProducts({});
}

void ScanFixture::LoadDocument(const char16_t* entryName, const std::string& xml) {
  std::string stored = PackCatalogText(xml);
  ASSERT_FALSE(stored.empty());
  ASSERT_TRUE(LoadStoreDocument(entryName, stored));
}

void ScanFixture::ClearStore() {
  for (const WCHAR* name : kCatalogEntryNames) {
    CatalogDocument(name)->Clear();
    CatalogDocument(name)->ClearError();
  }
}

void ScanFixture::WriteProducts(const std::vector<Product>& products) {
  prefix.WriteFile("system.reg", SystemRegText(products));
}

void ScanFixture::AddFile(const std::string& relative) { prefix.WriteFile("drive_c/" + relative, "MZ"); }

std::string Entry(const std::vector<std::pair<std::string, std::string>>& values, bool index) {
  static int counter = 0;
  std::string xml = index ? "  <IMAGE INDEX=\"" + std::to_string(++counter) + "\">\n" : "  <IMAGE>\n";
  for (const auto& [name, value] : values) {
    xml += value.empty() ? "    <" + name + "/>\n" : "    <" + name + ">" + value + "</" + name + ">\n";
  }
  return xml + "  </IMAGE>\n";
}

std::string Document(const std::vector<std::string>& entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<CATALOG>\n";
  for (const auto& entry : entries) xml += entry;
  return xml + "</CATALOG>\n";
}

}  // namespace vx::test
