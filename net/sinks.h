// The write callbacks behind HttpClient, shared with the tests and the fuzz
// targets so that they can drive them without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "win32/types.h"

namespace vx::net {

// Gathers received blocks and writes them to the file in large pieces. A
// failed write makes the callback return 0 so that libcurl aborts.
struct FileSink {
  HANDLE file = nullptr;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t used = 0;
  bool failed = false;
};

void InitFileSink(FileSink& sink, HANDLE file, size_t capacity);
size_t FileSinkWrite(char* data, size_t size, size_t count, void* sink);
// Writes what is still gathered; false when that write fails (or an
// earlier one did).
bool FlushFileSink(FileSink& sink);

// The body in memory: a C-heap buffer grown by exactly each block. The size
// stays below 2 GiB because the caller reports it as a 32-bit int.
struct MemorySink {
  char* data = nullptr;
  uint64_t count = 0;
};

size_t MemorySinkWrite(char* data, size_t size, size_t count, void* sink);

}  // namespace vx::net
