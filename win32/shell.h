// The shell's path functions, the C library's wide path splitter and
// CoCreateGuid: pure text work apart from the existence tests.
#pragma once

#include "win32/types.h"

constexpr DWORD PMSF_NORMAL = 0x00000000;
constexpr DWORD PMSF_MULTIPLE = 0x00000001;
constexpr DWORD PMSF_DONT_STRIP_SPACES = 0x00010000;

// S_OK when the file name matches the pattern ("*" any run of characters,
// "?" exactly one, case-insensitive; "*.*" matches every name). With
// PMSF_MULTIPLE the pattern text is a list separated by ";", each pattern with
// its leading spaces dropped unless PMSF_DONT_STRIP_SPACES; any one match
// is a match. S_FALSE for no match, E_INVALIDARG for a null argument.
HRESULT PathMatchSpecExW(LPCWSTR file, LPCWSTR patterns, DWORD flags);

// TRUE when a file or folder exists at the path.
BOOL PathFileExistsW(LPCWSTR path);

// Writes into uniqueName (MAX_PATH units) a path in folder that names no
// existing file: folder\longTemplate when free, otherwise "name (n).ext"
// with n counting up from 2. shortTemplate is used only when longTemplate
// is null. FALSE when no such path fits in MAX_PATH.
BOOL PathYetAnotherMakeUniqueName(LPWSTR uniqueName, LPCWSTR folder, LPCWSTR shortTemplate, LPCWSTR longTemplate);

// Removes the extension of the last path component (its last "." and what
// follows), in place.
void PathRemoveExtensionW(LPWSTR path);

// The file name part of a path: the text after the last separator that
// is followed by something; the path itself when it has none.
LPWSTR PathFindFileNameW(LPCWSTR path);

using errno_t = int;

// Splits a path into drive ("X:"), folder (up to and including the last
// separator), file name and extension (from the last "."). Each part may be
// skipped with a null buffer and a count of 0. EINVAL for a null path or a
// mismatched buffer and count; ERANGE when a part does not fit, with every
// given buffer emptied.
errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveCount, WCHAR* dir, size_t dirCount,
                      WCHAR* fname, size_t fnameCount, WCHAR* ext, size_t extCount);

// A new random GUID (version 4).
HRESULT CoCreateGuid(GUID* guid);
