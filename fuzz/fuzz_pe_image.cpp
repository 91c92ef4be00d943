// Feeds arbitrary bytes as a file to the PE reader that both the version
// resource calls and the Authenticode check stand on: the headers, the
// digest ranges, the certificate table and its PKCS #7 signature, the
// resource tree, and the walk of a version block. Whatever the bytes say,
// nothing is read outside them and every range handed back lies inside.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "win32/authenticode.h"
#include "win32/pe.h"
#include "win32/version.h"

namespace pe = vx::win32::pe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pe::MemorySource source(std::span<const uint8_t>(data, size));
  pe::Image image;
  if (pe::ReadImage(source, image)) {
    pe::CertificateTable table;
    bool signedImage = pe::FindCertificateTable(image, table);
    uint64_t at = 0;
    for (const pe::Range& range : pe::DigestRanges(image, signedImage ? &table : nullptr)) {
      if (range.offset < at || range.size == 0 || range.offset + range.size > size) __builtin_trap();
      at = range.offset + range.size;
    }
    std::vector<uint8_t> payload;
    if (signedImage && pe::ReadFirstCertificate(source, table, payload) && payload.size() > table.size) {
      __builtin_trap();
    }
  }

  pe::ResourceData resource;
  DWORD error = 0;
  if (vx::win32::FindVersionResource(source, resource, error)) {
    if (resource.offset + resource.size > size) __builtin_trap();
    std::vector<uint8_t> block(resource.size);
    if (!vx::win32::CopyVersionResource(source, resource, resource.size, block.data())) __builtin_trap();
    for (const char16_t* path : {u"\\", u"\\StringFileInfo\\040904b0\\ProductVersion", u"\\VarFileInfo\\Translation"}) {
      LPVOID value = nullptr;
      UINT length = 0;
      if (!VerQueryValueW(block.data(), path, &value, &length)) continue;
      auto* first = static_cast<uint8_t*>(value);
      if (first < block.data() || first > block.data() + block.size() || length > 2 * block.size()) __builtin_trap();
    }
  }

  vx::win32::VerifyAuthenticode(source, {}, 0);
  return 0;
}
