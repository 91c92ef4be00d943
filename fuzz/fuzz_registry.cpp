// Feeds arbitrary text to the system.reg reader and walks what it built, so
// that a broken tree (a bad index, an unsorted subkey list) shows up too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "win32/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vx::win32::RegistrySnapshot;
  auto snapshot = vx::win32::ParseRegistryText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (uint32_t node = 0; node < snapshot->KeyCount(); ++node) {
    const RegistrySnapshot::Key& key = snapshot->At(node);
    if (node != RegistrySnapshot::kRoot && (key.parent >= snapshot->KeyCount() || key.name.empty())) __builtin_trap();
    for (uint32_t child : key.subkeys) {
      if (child >= snapshot->KeyCount() || snapshot->At(child).parent != node) __builtin_trap();
      if (snapshot->Child(node, snapshot->At(child).name) != child) __builtin_trap();
    }
    for (const RegistrySnapshot::Value& value : key.values) {
      if (snapshot->FindValue(node, value.name) != &value) __builtin_trap();
    }
  }
  return 0;
}
