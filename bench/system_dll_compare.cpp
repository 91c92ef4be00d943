// The system DLL scan's comparison: 5,000 expected paths against 10,000
// present ones, compared one by one with every present path until the first
// hit, and through the index built once per scan. Same inputs, one run
// each; prints both times and checks that the answers are the same.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/SystemDllScan.h"

namespace {

constexpr int kPresent = 10000;
constexpr int kExpected = 5000;

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Present files as the listing gives them: SysWOW64, System32, the drivers
// tree, all on drive C.
PathList PresentFiles() {
  PathList present;
  for (int i = 0; i < kPresent; ++i) {
    const char* folder = i % 10 < 3 ? "C:\\Windows\\SysWOW64\\" : i % 10 < 9 ? "C:\\Windows\\System32\\"
                                                                          : "C:\\Windows\\System32\\drivers\\";
    present.push_back(Ascii(std::string(folder) + "library" + std::to_string(i) + ".dll"));
  }
  return present;
}

// Expected paths as a remote list writes them: half name a present file,
// the others differ from one in the case of a letter, in the folder, or
// name a file that is not there.
std::vector<std::u16string> ExpectedFiles(const PathList& present) {
  std::vector<std::u16string> expected;
  for (int i = 0; i < kExpected; ++i) {
    std::u16string path = present[static_cast<size_t>(i) * 2 + 1];
    path[0] = u'X';
    switch (i % 6) {
      case 3: path.back() = u'L'; break;                 // ".dlL"
      case 4: path.replace(11, 8, u"System64"); break;   // another folder
      case 5: path += u".mui"; break;                    // not there
      default: break;
    }
    expected.push_back(path);
  }
  return expected;
}

}  // namespace

int main() {
  const PathList present = PresentFiles();
  const std::vector<std::u16string> expected = ExpectedFiles(present);
  const std::atomic<int32_t> running{0};

  std::vector<char> linear(expected.size());
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < expected.size(); ++i) linear[i] = FindPresentFileLinear(present, expected[i], running);
  auto middle = std::chrono::steady_clock::now();
  const PresentFileIndex index(present);
  std::vector<char> indexed(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) indexed[i] = index.Contains(expected[i]);
  auto end = std::chrono::steady_clock::now();

  size_t found = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (linear[i] != indexed[i]) {
      std::fprintf(stderr, "answers differ for expected path %zu\n", i);
      return 1;
    }
    found += linear[i] ? 1 : 0;
  }
  const double linearMs = std::chrono::duration<double, std::milli>(middle - start).count();
  const double indexedMs = std::chrono::duration<double, std::milli>(end - middle).count();
  std::printf("%d expected paths against %d present ones, %zu found by both\n", kExpected, kPresent, found);
  std::printf("one by one:             %.1f ms\n", linearMs);
  std::printf("index (built and read): %.2f ms (goal: under 10 ms)\n", indexedMs);
  std::printf("ratio one by one/index: %.0f\n", linearMs / indexedMs);
  return indexedMs < 10.0 ? 0 : 2;
}
