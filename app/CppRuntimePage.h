// The Visual C++ runtime page: one row per package of the catalog document
// "game.h", with its size and release date, a progress bar and a button
// area that offers the download first and the installation afterwards.
#pragma once

#include <cstdint>

#include "app/UIKit.h"
#include "catalog/ScanItem.h"

// One package row. Made by the fill and kept for the life of the process,
// because the row's buttons point to it.
struct CppRuntimeItem {
  WCHAR caption[kScanTextChars];
  WCHAR sizeText[kScanTextChars];
  WCHAR updateText[kScanTextChars];
  char packageUrl[kScanTextChars];
  int32_t packageSize;
  WCHAR packagePath[kScanTextChars];
  CControlUI* rowProgress;
  CControlUI* rowButtons;
};

// Set once the fill has posted its first row; later visits do not fill again.
extern int32_t cppListFilled;

// "%.2f%s" of the size in bytes with the unit of its number of divisions by
// 1024 (B, KB, ... EB), into a buffer of kScanTextChars.
void FormatPackageSize(int32_t packageSize, WCHAR* out);

// Turns the catalog's packages into records and posts MSG_CPP_ROW for each
// to window, in document order. tempDir is where the packages go. Returns
// cppListFilled.
int32_t FillCppRuntimeList(HWND window, const WCHAR* tempDir);
