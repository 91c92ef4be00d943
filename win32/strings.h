// UTF-16 helpers shared by the layer: conversion to and from the host's
// UTF-8, lengths of zero-terminated wide texts, and the case-insensitive
// comparison Windows uses for file and key names.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace vx::win32 {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// One step of strict UTF-8 reading over s[0..n), n at least 1: the code
// point, or -1 for an invalid part (an overlong form, a surrogate, a value
// past U+10FFFF, a cut sequence); length gets the bytes the step takes, the
// whole maximal invalid subpart for -1.
int32_t NextUtf8CodePoint(const unsigned char* s, size_t n, size_t& length);

// Strict UTF-8 decoding, appended to out: overlong forms, surrogates and
// values past U+10FFFF are invalid. False at the first invalid sequence when
// failOnInvalid is set; otherwise each maximal invalid subpart becomes U+FFFD.
bool DecodeUtf8(std::string_view text, bool failOnInvalid, std::u16string& out);

// Reads a text escaped as Wine writes its registry files (the C escapes,
// octal, \x with up to four hex digits, raw UTF-8) from pos up to the
// unescaped terminator, which is consumed. False when the text ends first
// or an escape is malformed.
bool ReadWineEscaped(std::string_view s, size_t& pos, char terminator, std::u16string& out);

// Length of a zero-terminated wide text; 0 for null.
size_t WideLength(const WCHAR* text);

// Upper-case form of one UTF-16 unit, as Windows folds names.
WCHAR FoldCase(WCHAR c);
// The whole text folded unit by unit: the key under which names that differ
// only in case meet.
std::u16string Folded(std::u16string_view text);
// Lower-case form of an ASCII letter; every other unit as it is. For hot
// loops that settle the ASCII cases themselves and leave the rest to a full
// comparison.
constexpr WCHAR LowerAscii(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c; }
// Lower-case form of one UTF-16 unit, by the same mapping as FoldCase.
WCHAR LowerCaseUnit(WCHAR c);

// Orders two texts unit by unit as fold maps them; where one begins the
// other, the shorter comes first.
template <class Fold>
int CompareFolded(std::u16string_view a, std::u16string_view b, Fold fold) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = fold(a[i]);
    WCHAR y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Case-insensitive equality and ordering of wide texts.
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace vx::win32
