// The 7z header reader on arbitrary bytes: it must fail cleanly or give a
// word slot per file, never read outside the input.
#include <cstddef>
#include <cstdint>

#include "archive/stored_attributes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::archive::StoredAttributes words;
  bool ok = vx::archive::ReadStoredAttributes(data, size, words);
  if (!ok && !words.empty()) __builtin_trap();
  return 0;
}
