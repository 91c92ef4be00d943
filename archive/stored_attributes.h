// The Windows attribute words that a 7z archive stores for its files.
// libarchive turns them into a POSIX mode and drops the rest, so the layer
// reads them from the archive's header itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vx::archive {

// One slot per file, in header order (the order in which the reader walks
// the entries); empty where the archive stores no attribute word.
using StoredAttributes = std::vector<std::optional<uint32_t>>;

// Reads the attribute words of the archive open as fd. False when the
// header cannot be read (damaged, encrypted, an unsupported header coder);
// the caller then applies no attributes.
bool ReadStoredAttributes(int fd, StoredAttributes& attributes);

// The same over an archive held in memory.
bool ReadStoredAttributes(const uint8_t* data, size_t size, StoredAttributes& attributes);

}  // namespace vx::archive
