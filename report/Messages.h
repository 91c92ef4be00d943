// The window messages by which workers report to the main window. Shared by
// the window and by every worker that posts or sends them.
#pragma once

#include "win32/types.h"

constexpr UINT MSG_STATUS_TEXT = WM_USER + 1;
constexpr UINT MSG_SCAN_ROW = WM_USER + 2;
constexpr UINT MSG_REPAIR_ITEM = WM_USER + 3;
constexpr UINT MSG_REPAIRED_ROW = WM_USER + 4;
constexpr UINT MSG_DOWNLOAD_ITEM = WM_USER + 5;
constexpr UINT MSG_DOWNLOAD_PROGRESS = WM_USER + 6;
constexpr UINT MSG_CPP_ROW = WM_USER + 7;
constexpr UINT MSG_CPP_PROGRESS = WM_USER + 8;
constexpr UINT MSG_DROP_DETAIL_ROWS = WM_USER + 9;
constexpr UINT MSG_MARK_MISSING = WM_USER + 10;
constexpr UINT MSG_SCAN_BEGIN = WM_USER + 11;
constexpr UINT MSG_SCAN_END = WM_USER + 12;
constexpr UINT MSG_REPAIR_BEGIN = WM_USER + 13;
constexpr UINT MSG_REPAIR_END = WM_USER + 14;
constexpr UINT MSG_SCAN_TOTAL = WM_USER + 15;
constexpr UINT MSG_AUTO_SCAN = WM_USER + 101;
