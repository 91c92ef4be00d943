// Version resources: the RT_VERSION resource of a PE file, read by our own
// bounded resource reader.
#pragma once

#include "win32/pe.h"
#include "win32/types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

constexpr WORD HIWORD(DWORD value) { return static_cast<WORD>(value >> 16); }
constexpr WORD LOWORD(DWORD value) { return static_cast<WORD>(value & 0xFFFF); }

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

namespace vx::win32 {

// The version resource of an image (RT_VERSION, name 1, the first language
// listed), cut to the 0xFFFF bytes a block can state. False with a Windows
// error when the image has none or is no PE.
bool FindVersionResource(pe::ByteSource& image, pe::ResourceData& data, DWORD& error);

// Copies up to length bytes of that resource to out. When less than the
// whole block fits, the copy states the length it holds, so that
// VerQueryValueW never reads past out.
bool CopyVersionResource(pe::ByteSource& image, const pe::ResourceData& data, DWORD length, void* out);

}  // namespace vx::win32
