/*
 * Tests ReadStoredAttributes, which takes the raw bytes of a 7z archive and fills a
 * StoredAttributes list with one optional 32-bit word per entry. The first test packs a small tree
 * in six tool forms. It pairs each word with the entry name libarchive reads at the same position
 * and checks the expected word for that name. The second test feeds empty, short, foreign, cut and
 * checksum-damaged bytes, and expects false with the list left empty.
 */
#include <map>
#include <string>

#include "archive/archive_test_support.h"
#include "archive/stored_attributes.h"
#include "win32/prefix_fixture.h"

namespace vx::test {
namespace {

using vx::archive::ReadStoredAttributes;
using vx::archive::StoredAttributes;

// Lists entry names in libarchive's reading order. An archive that fails to open gives an empty
// list, which then fails the size check.
std::vector<std::string> EntryNames(const std::string& path) {
  std::vector<std::string> names;
  ::archive* reader = ::archive_read_new();
  archive_read_support_format_7zip(reader);
  if (archive_read_open_filename(reader, path.c_str(), 65536) == ARCHIVE_OK) {
    ::archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) names.push_back(archive_entry_pathname(entry));
  }
  archive_read_free(reader);
  return names;
}

class StoredAttributesTest : public ::testing::Test {
 protected:
  // Every path lies below a temporary folder of the fixture.
  std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
  TempDir dir_;
};

// The header is read whether the tool stored it plain or compressed, and
// with solid or separate streams; one word per file in entry order.
TEST_F(StoredAttributesTest, WordsComeInEntryOrderForEveryHeaderForm) {
  WriteBytes(Path("src/a.dll"), "a");
  WriteBytes(Path("src/b/c.dll"), std::string(10000, 'c'));
  WriteBytes(Path("src/empty.dll"), "");
  // Mode 0444 gives a.dll a word different from the 0644 files.
  ASSERT_EQ(chmod(Path("src/a.dll").c_str(), 0444), 0);
  // The forms are the default, a plain header, stored data with a plain header, non-solid, LZMA
  // with the BCJ filter, and the highest level.
  const std::vector<std::string> forms[] = {
      {}, {"-mhc=off"}, {"-m0=Copy", "-mhc=off"}, {"-ms=off"}, {"-m0=LZMA", "-mf=BCJ"}, {"-mx=9"},
  };
  for (size_t i = 0; i < std::size(forms); ++i) {
    std::string archive = Path("form" + std::to_string(i) + ".7z");
    ASSERT_TRUE(Make7z(archive, Path("src"), forms[i])) << "case " << i;
    std::string bytes = ReadBytes(archive);
    StoredAttributes words;
    ASSERT_TRUE(ReadStoredAttributes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), words))
        << "case " << i;
    // Paired with the names as libarchive walks the entries, which is the
    // order extraction relies on.
    const std::map<std::string, uint32_t> expected = {
        {"b/", 0x41ED8010}, {"a.dll", 0x81248021}, {"b/c.dll", 0x81A48020}, {"empty.dll", 0x81A48020}};
    std::vector<std::string> names = EntryNames(archive);
    // Equal counts show one word per entry, including the folder b/ and the empty file.
    ASSERT_EQ(words.size(), names.size()) << "case " << i;
    ASSERT_EQ(names.size(), expected.size()) << "case " << i;
    for (size_t k = 0; k < words.size(); ++k) {
      // Every entry here must carry a word; an empty optional would mean none was read for it.
      ASSERT_TRUE(words[k].has_value()) << "case " << i << " entry " << names[k];
      EXPECT_EQ(*words[k], expected.at(names[k])) << "case " << i << " entry " << names[k];
    }
  }
}

TEST_F(StoredAttributesTest, DamagedOrForeignDataGivesNoWords) {
  WriteBytes(Path("src/a.dll"), "a");
  ASSERT_TRUE(Make7z(Path("good.7z"), Path("src")));
  const std::string good = ReadBytes(Path("good.7z"));
  std::string badCrc = good;
  // A bit near the end, inside the header, is flipped, so only the checksum test can reject the
  // archive.
  badCrc[badCrc.size() - 2] ^= 1;
  // The cases are: empty, shorter than the start header, plain text, the start header alone, and
  // one byte short.
  const std::string cases[] = {"", "7z", "not an archive at all, just text", good.substr(0, 32),
                               good.substr(0, good.size() - 1), badCrc};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The list starts with one element, so the test can see that a failed call empties it.
    StoredAttributes words = {0u};
    EXPECT_FALSE(ReadStoredAttributes(reinterpret_cast<const uint8_t*>(cases[i].data()), cases[i].size(), words))
        << "case " << i;
    EXPECT_TRUE(words.empty()) << "case " << i;
  }
}

}  // namespace
}  // namespace vx::test
