// A small reader of Windows minidumps for the tests, written from the
// format's documented layout and independent of the writer's code: it
// checks every offset against the file size and reports the first thing it
// cannot read.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vx::test {

struct DumpThread {
  uint32_t id = 0;
  uint32_t contextFlags = 0;
  uint64_t rip = 0;
  uint64_t rsp = 0;
  uint64_t stackStart = 0;
  std::string stack;
};

struct DumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::u16string name;
};

struct Dump {
  std::string error;  // empty when the whole dump was read
  std::vector<uint32_t> streams;
  uint16_t architecture = 0;
  uint32_t platform = 0;
  uint32_t miscFlags = 0;
  uint32_t processId = 0;
  uint32_t exceptionThread = 0;
  uint32_t exceptionCode = 0;
  uint64_t exceptionAddress = 0;
  std::vector<uint64_t> exceptionParameters;
  uint64_t exceptionContextRip = 0;
  std::vector<DumpThread> threads;
  std::vector<DumpModule> modules;
  size_t memoryRanges = 0;

  const DumpThread* Thread(uint32_t id) const {
    for (const DumpThread& t : threads)
      if (t.id == id) return &t;
    return nullptr;
  }
};

class DumpBytes {
 public:
  explicit DumpBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Has(uint64_t at, uint64_t size) const { return at <= bytes_.size() && size <= bytes_.size() - at; }
  template <typename T>
  T Get(uint64_t at) const {
    T value{};
    if (Has(at, sizeof value)) std::memcpy(&value, bytes_.data() + at, sizeof value);
    return value;
  }
  std::string Slice(uint64_t at, uint64_t size) const { return Has(at, size) ? bytes_.substr(at, size) : ""; }

 private:
  std::string bytes_;
};

inline Dump ReadDump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  DumpBytes b(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  Dump dump;
  auto fail = [&dump](const std::string& why) {
    dump.error = why;
    return dump;
  };
  if (!b.Has(0, 32) || b.Get<uint32_t>(0) != 0x504D444D) return fail("no MDMP header");
  if ((b.Get<uint32_t>(4) & 0xFFFF) != 0xA793) return fail("version");
  uint32_t count = b.Get<uint32_t>(8);
  uint32_t directory = b.Get<uint32_t>(12);
  if (!b.Has(directory, uint64_t{count} * 12)) return fail("directory outside the file");
  auto readContext = [&b](uint32_t size, uint32_t rva, DumpThread& thread) {
    if (size != 1232 || !b.Has(rva, size)) return false;
    thread.contextFlags = b.Get<uint32_t>(rva + 0x30);
    thread.rsp = b.Get<uint64_t>(rva + 0x98);
    thread.rip = b.Get<uint64_t>(rva + 0xF8);
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t entry = directory + uint64_t{i} * 12;
    uint32_t type = b.Get<uint32_t>(entry);
    uint32_t size = b.Get<uint32_t>(entry + 4);
    uint32_t rva = b.Get<uint32_t>(entry + 8);
    if (!b.Has(rva, size)) return fail("stream " + std::to_string(type) + " outside the file");
    dump.streams.push_back(type);
    switch (type) {
      case 7:  // system information
        dump.architecture = b.Get<uint16_t>(rva);
        dump.platform = b.Get<uint32_t>(rva + 20);
        break;
      case 15:  // misc information
        dump.miscFlags = b.Get<uint32_t>(rva + 4);
        dump.processId = b.Get<uint32_t>(rva + 8);
        break;
      case 6: {  // exception
        if (size < 168) return fail("exception stream too short");
        dump.exceptionThread = b.Get<uint32_t>(rva);
        dump.exceptionCode = b.Get<uint32_t>(rva + 8);
        dump.exceptionAddress = b.Get<uint64_t>(rva + 24);
        uint32_t parameters = b.Get<uint32_t>(rva + 32);
        if (parameters > 15) return fail("exception parameters");
        for (uint32_t p = 0; p < parameters; ++p) dump.exceptionParameters.push_back(b.Get<uint64_t>(rva + 40 + p * 8));
        DumpThread context;
        if (!readContext(b.Get<uint32_t>(rva + 160), b.Get<uint32_t>(rva + 164), context))
          return fail("exception context");
        dump.exceptionContextRip = context.rip;
        break;
      }
      case 3: {  // threads
        uint32_t n = b.Get<uint32_t>(rva);
        if (size < 4 + uint64_t{n} * 48) return fail("thread list size");
        for (uint32_t t = 0; t < n; ++t) {
          uint64_t at = rva + 4 + uint64_t{t} * 48;
          DumpThread thread;
          thread.id = b.Get<uint32_t>(at);
          thread.stackStart = b.Get<uint64_t>(at + 24);
          uint32_t stackSize = b.Get<uint32_t>(at + 32);
          uint32_t stackRva = b.Get<uint32_t>(at + 36);
          if (!b.Has(stackRva, stackSize)) return fail("stack outside the file");
          thread.stack = b.Slice(stackRva, stackSize);
          if (!readContext(b.Get<uint32_t>(at + 40), b.Get<uint32_t>(at + 44), thread)) return fail("thread context");
          dump.threads.push_back(std::move(thread));
        }
        break;
      }
      case 4: {  // modules
        uint32_t n = b.Get<uint32_t>(rva);
        if (size < 4 + uint64_t{n} * 108) return fail("module list size");
        for (uint32_t m = 0; m < n; ++m) {
          uint64_t at = rva + 4 + uint64_t{m} * 108;
          DumpModule module;
          module.base = b.Get<uint64_t>(at);
          module.size = b.Get<uint32_t>(at + 8);
          uint32_t nameRva = b.Get<uint32_t>(at + 20);
          uint32_t nameBytes = b.Get<uint32_t>(nameRva);
          if (nameBytes % 2 || !b.Has(nameRva + 4, uint64_t{nameBytes} + 2)) return fail("module name");
          for (uint32_t c = 0; c < nameBytes / 2; ++c) module.name.push_back(b.Get<char16_t>(nameRva + 4 + c * 2));
          dump.modules.push_back(std::move(module));
        }
        break;
      }
      case 5: {  // memory
        uint32_t n = b.Get<uint32_t>(rva);
        if (size < 4 + uint64_t{n} * 16) return fail("memory list size");
        for (uint32_t r = 0; r < n; ++r) {
          uint64_t at = rva + 4 + uint64_t{r} * 16;
          if (!b.Has(b.Get<uint32_t>(at + 12), b.Get<uint32_t>(at + 8))) return fail("memory range outside the file");
        }
        dump.memoryRanges = n;
        break;
      }
      default:
        break;
    }
  }
  return dump;
}

}  // namespace vx::test
