#include "archive/stored_attributes.h"

#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace vx::archive {
namespace {

// Property ids of the 7z header.
enum : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t kStartHeaderSize = 32;
// Real headers are a few hundred bytes per thousand files; anything larger
// is a damaged or hostile archive and is not worth the memory.
constexpr uint64_t kMaxHeaderSize = 64 * 1024 * 1024;
constexpr uint64_t kMaxItems = 1u << 22;
constexpr int kMaxHeaderNesting = 4;

using ReadAt = std::function<bool(uint64_t offset, size_t size, uint8_t* out)>;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// A bounds-checked cursor over one header buffer. Every read fails once the
// data runs out, and a failed cursor stays failed.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }

  uint8_t Byte() {
    if (!ok_ || pos_ >= size_) return Fail();
    return data_[pos_++];
  }

  // The 7z variable-length number: the leading one bits of the first byte
  // count the extra little-endian bytes.
  uint64_t Number() {
    uint8_t first = Byte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= static_cast<uint64_t>(Byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  // A count of items, each of which takes at least one byte of what is left.
  uint64_t Count() {
    uint64_t n = Number();
    if (n > kMaxItems || n > remaining() * 8 + 8) return Fail();
    return n;
  }

  uint32_t Uint32() {
    if (!Skip(4)) return 0;
    return Le32(data_ + pos_ - 4);
  }

  bool Skip(uint64_t n) {
    if (!ok_ || n > size_ - pos_) return Fail();
    pos_ += static_cast<size_t>(n);
    return true;
  }

  const uint8_t* Take(uint64_t n) {
    if (!Skip(n)) return nullptr;
    return data_ + pos_ - n;
  }

  uint8_t Fail() {
    ok_ = false;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

std::vector<bool> BitVector(Cursor& in, uint64_t n) {
  std::vector<bool> bits(static_cast<size_t>(n));
  uint8_t byte = 0;
  for (uint64_t i = 0; i < n && in.ok(); ++i) {
    if (i % 8 == 0) byte = in.Byte();
    bits[static_cast<size_t>(i)] = (byte & (0x80 >> (i % 8))) != 0;
  }
  return bits;
}

std::vector<bool> DefinedVector(Cursor& in, uint64_t n) {
  if (in.Byte() != 0) return std::vector<bool>(static_cast<size_t>(n), true);
  return BitVector(in, n);
}

struct Digests {
  std::vector<bool> defined;
  std::vector<uint32_t> values;
};

Digests ReadDigests(Cursor& in, uint64_t n) {
  Digests d;
  d.defined = DefinedVector(in, n);
  d.values.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < d.defined.size() && in.ok(); ++i)
    if (d.defined[i]) d.values[i] = in.Uint32();
  return d;
}

struct Coder {
  std::vector<uint8_t> id;
  std::vector<uint8_t> properties;
  uint64_t inStreams = 1;
  uint64_t outStreams = 1;
};

struct Folder {
  std::vector<Coder> coders;
  uint64_t outStreams = 0;
  std::vector<uint64_t> unpackSizes;
  bool crcDefined = false;
  uint32_t crc = 0;
};

struct StreamsInfo {
  uint64_t packPos = 0;
  std::vector<uint64_t> packSizes;
  std::vector<Folder> folders;
};

bool ReadPackInfo(Cursor& in, StreamsInfo& info) {
  info.packPos = in.Number();
  uint64_t count = in.Count();
  info.packSizes.assign(static_cast<size_t>(count), 0);
  for (;;) {
    uint8_t id = in.Byte();
    if (!in.ok()) return false;
    if (id == kEnd) return true;
    if (id == kSize) {
      for (auto& size : info.packSizes) size = in.Number();
    } else if (id == kCrc) {
      ReadDigests(in, count);
    } else {
      return false;
    }
  }
}

bool ReadFolder(Cursor& in, Folder& folder) {
  uint64_t numCoders = in.Count();
  if (numCoders == 0 || numCoders > 64) return false;
  uint64_t totalIn = 0;
  for (uint64_t i = 0; i < numCoders && in.ok(); ++i) {
    Coder coder;
    uint8_t flags = in.Byte();
    if (flags & 0x80) return false;  // alternative methods were never used
    const uint8_t* id = in.Take(flags & 0x0F);
    if (id != nullptr) coder.id.assign(id, id + (flags & 0x0F));
    if (flags & 0x10) {
      coder.inStreams = in.Number();
      coder.outStreams = in.Number();
      if (coder.inStreams > 64 || coder.outStreams > 64) return false;
    }
    if (flags & 0x20) {
      uint64_t size = in.Number();
      const uint8_t* props = in.Take(size);
      if (props != nullptr) coder.properties.assign(props, props + size);
    }
    totalIn += coder.inStreams;
    folder.outStreams += coder.outStreams;
    folder.coders.push_back(std::move(coder));
  }
  if (!in.ok() || folder.outStreams == 0) return false;
  uint64_t bindPairs = folder.outStreams - 1;
  if (bindPairs > totalIn) return false;
  for (uint64_t i = 0; i < bindPairs; ++i) {
    in.Number();
    in.Number();
  }
  uint64_t packed = totalIn - bindPairs;
  if (packed > 1)
    for (uint64_t i = 0; i < packed; ++i) in.Number();
  return in.ok();
}

bool ReadUnpackInfo(Cursor& in, StreamsInfo& info) {
  if (in.Byte() != kFolder) return false;
  uint64_t count = in.Count();
  if (in.Byte() != 0) return false;  // folders kept in another stream
  info.folders.resize(static_cast<size_t>(count));
  for (auto& folder : info.folders)
    if (!ReadFolder(in, folder)) return false;
  if (in.Byte() != kCodersUnpackSize) return false;
  for (auto& folder : info.folders) {
    folder.unpackSizes.resize(static_cast<size_t>(folder.outStreams));
    for (auto& size : folder.unpackSizes) size = in.Number();
  }
  for (;;) {
    uint8_t id = in.Byte();
    if (!in.ok()) return false;
    if (id == kEnd) return true;
    if (id != kCrc) return false;
    Digests d = ReadDigests(in, count);
    for (size_t i = 0; i < info.folders.size() && in.ok(); ++i) {
      info.folders[i].crcDefined = d.defined[i];
      info.folders[i].crc = d.values[i];
    }
  }
}

bool ReadSubStreamsInfo(Cursor& in, const StreamsInfo& info) {
  std::vector<uint64_t> perFolder(info.folders.size(), 1);
  for (;;) {
    uint8_t id = in.Byte();
    if (!in.ok()) return false;
    if (id == kEnd) return true;
    if (id == kNumUnpackStream) {
      for (auto& n : perFolder) {
        n = in.Number();
        if (n > kMaxItems) return false;
      }
    } else if (id == kSize) {
      for (uint64_t n : perFolder)
        for (uint64_t i = 1; i < n && in.ok(); ++i) in.Number();
    } else if (id == kCrc) {
      uint64_t digests = 0;
      for (size_t i = 0; i < perFolder.size(); ++i)
        if (!(perFolder[i] == 1 && info.folders[i].crcDefined)) digests += perFolder[i];
      if (digests > kMaxItems) return false;
      ReadDigests(in, digests);
    } else {
      return false;
    }
  }
}

bool ReadStreamsInfo(Cursor& in, StreamsInfo& info) {
  for (;;) {
    uint8_t id = in.Byte();
    if (!in.ok()) return false;
    bool ok = true;
    switch (id) {
      case kEnd:
        return true;
      case kPackInfo:
        ok = ReadPackInfo(in, info);
        break;
      case kUnpackInfo:
        ok = ReadUnpackInfo(in, info);
        break;
      case kSubStreamsInfo:
        ok = ReadSubStreamsInfo(in, info);
        break;
      default:
        return false;
    }
    if (!ok) return false;
  }
}

bool ReadAttributeProperty(Cursor in, uint64_t files, StoredAttributes& attributes) {
  std::vector<bool> defined = DefinedVector(in, files);
  if (in.Byte() != 0) return false;  // words kept in another stream
  attributes.assign(static_cast<size_t>(files), std::nullopt);
  for (size_t i = 0; i < defined.size() && in.ok(); ++i)
    if (defined[i]) attributes[i] = in.Uint32();
  return in.ok();
}

bool ReadFilesInfo(Cursor& in, StoredAttributes& attributes) {
  uint64_t files = in.Count();
  attributes.assign(static_cast<size_t>(files), std::nullopt);
  for (;;) {
    uint64_t type = in.Number();
    if (!in.ok()) return false;
    if (type == kEnd) return true;
    uint64_t size = in.Number();
    const uint8_t* body = in.Take(size);
    if (body == nullptr) return false;
    if (type == kWinAttributes && !ReadAttributeProperty(Cursor(body, static_cast<size_t>(size)), files, attributes))
      return false;
  }
}

bool ReadPlainHeader(Cursor& in, StoredAttributes& attributes) {
  for (;;) {
    uint8_t id = in.Byte();
    if (!in.ok()) return false;
    StreamsInfo ignored;
    switch (id) {
      case kEnd:
        return true;
      case kArchiveProperties:
        for (;;) {
          uint64_t type = in.Number();
          if (!in.ok()) return false;
          if (type == 0) break;
          in.Skip(in.Number());
        }
        break;
      case kAdditionalStreamsInfo:
      case kMainStreamsInfo:
        if (!ReadStreamsInfo(in, ignored)) return false;
        break;
      case kFilesInfo:
        return ReadFilesInfo(in, attributes);
      default:
        return false;
    }
  }
}

// Decodes the packed header stream: one folder of one LZMA, LZMA2 or copy
// coder, which is what every 7z writer uses for headers.
bool DecodeHeader(const ReadAt& read, const StreamsInfo& info, std::vector<uint8_t>& out) {
  if (info.folders.size() != 1 || info.packSizes.size() != 1) return false;
  const Folder& folder = info.folders[0];
  if (folder.coders.size() != 1 || folder.unpackSizes.size() != 1) return false;
  uint64_t packSize = info.packSizes[0];
  uint64_t unpackSize = folder.unpackSizes[0];
  if (packSize > kMaxHeaderSize || unpackSize > kMaxHeaderSize || unpackSize == 0) return false;
  if (info.packPos > UINT64_MAX - kStartHeaderSize) return false;
  std::vector<uint8_t> packed(static_cast<size_t>(packSize));
  if (!read(kStartHeaderSize + info.packPos, packed.size(), packed.data())) return false;

  const Coder& coder = folder.coders[0];
  static const std::vector<uint8_t> kCopy = {0x00}, kLzma = {0x03, 0x01, 0x01}, kLzma2 = {0x21};
  out.assign(static_cast<size_t>(unpackSize), 0);
  if (coder.id == kCopy) {
    if (packSize < unpackSize) return false;
    std::memcpy(out.data(), packed.data(), out.size());
  } else if (coder.id == kLzma || coder.id == kLzma2) {
    lzma_filter filters[2] = {{coder.id == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK)
      return false;
    // The decoder never looks back further than it has written, so a
    // dictionary larger than the output only costs memory.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    uint32_t needed = unpackSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : static_cast<uint32_t>(unpackSize);
    if (options->dict_size > needed) options->dict_size = needed;
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);
    if (ret != LZMA_OK) return false;
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    while (stream.avail_out > 0) {
      ret = lzma_code(&stream, LZMA_RUN);
      if (ret != LZMA_OK || (stream.avail_in == 0 && stream.avail_out > 0)) break;
    }
    bool complete = stream.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_STREAM_END);
    lzma_end(&stream);
    if (!complete) return false;
  } else {
    return false;  // encrypted headers and exotic coders: no attributes
  }
  return !folder.crcDefined || lzma_crc32(out.data(), out.size(), 0) == folder.crc;
}

bool ReadArchive(const ReadAt& read, StoredAttributes& attributes) {
  uint8_t start[kStartHeaderSize];
  if (!read(0, sizeof start, start) || std::memcmp(start, kSignature, sizeof kSignature) != 0) return false;
  if (lzma_crc32(start + 12, 20, 0) != Le32(start + 8)) return false;
  uint64_t offset = Le64(start + 12);
  uint64_t size = Le64(start + 20);
  if (size == 0 || size > kMaxHeaderSize || offset > UINT64_MAX - kStartHeaderSize - size) return false;
  std::vector<uint8_t> header(static_cast<size_t>(size));
  if (!read(kStartHeaderSize + offset, header.size(), header.data())) return false;
  if (lzma_crc32(header.data(), header.size(), 0) != Le32(start + 28)) return false;

  for (int depth = 0; depth < kMaxHeaderNesting; ++depth) {
    Cursor in(header.data(), header.size());
    uint8_t id = in.Byte();
    if (id == kHeader) return ReadPlainHeader(in, attributes);
    if (id != kEncodedHeader) return false;
    StreamsInfo info;
    if (!ReadStreamsInfo(in, info)) return false;
    std::vector<uint8_t> decoded;
    if (!DecodeHeader(read, info, decoded)) return false;
    header.swap(decoded);
  }
  return false;
}

}  // namespace

bool ReadStoredAttributes(int fd, StoredAttributes& attributes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  ReadAt read = [fd, fileSize](uint64_t offset, size_t size, uint8_t* out) {
    if (offset > fileSize || size > fileSize - offset) return false;
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  attributes.clear();
  if (ReadArchive(read, attributes)) return true;
  attributes.clear();
  return false;
}

bool ReadStoredAttributes(const uint8_t* data, size_t size, StoredAttributes& attributes) {
  ReadAt read = [data, size](uint64_t offset, size_t n, uint8_t* out) {
    if (offset > size || n > size - offset) return false;
    if (n > 0) std::memcpy(out, data + offset, n);
    return true;
  };
  attributes.clear();
  if (ReadArchive(read, attributes)) return true;
  attributes.clear();
  return false;
}

}  // namespace vx::archive
