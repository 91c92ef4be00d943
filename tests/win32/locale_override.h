// Test helper shared by the text tests of several subsystems.
#pragma once

#include <cstdlib>
#include <string>

namespace vx::test {

// Sets the locale variables for one test and puts them back afterwards.
class LocaleOverride {
 public:
  explicit LocaleOverride(const char* locale) {
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      had_[i] = old != nullptr;
      if (old) old_[i] = old;
      unsetenv(kNames[i]);
    }
    setenv("LC_ALL", locale, 1);
  }
  ~LocaleOverride() {
    for (int i = 0; i < 3; ++i) {
      if (had_[i])
        setenv(kNames[i], old_[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  bool had_[3] = {};
  std::string old_[3];
};

}  // namespace vx::test
