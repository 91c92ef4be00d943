#include "report/StatusTexts.h"

const WCHAR* StatusTextStore::Keep(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  return Keep(std::u16string(text));
}

const WCHAR* StatusTextStore::Keep(std::u16string text) {
  std::lock_guard<std::mutex> guard(lock_);
  texts_.push_back(std::move(text));
  return texts_.back().c_str();
}

void StatusTextStore::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  texts_.clear();
}

size_t StatusTextStore::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return texts_.size();
}
