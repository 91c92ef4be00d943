// How the runtime-library page shows a scan: the state word and text of a
// row, and which rows it lists in which order once the scan has ended. The
// window and the command-line scan both show a scan this way.
#pragma once

#include <string>
#include <vector>

#include "catalog/ScanItem.h"
#include "report/WindowState.h"

// The word in a row's state column: "完整" for a present record, "缺失" for
// a missing one.
const WCHAR* RowStateWord(bool present);

// The text a row shows: the record's display text, else its local path;
// null when it has neither. Catalog paths carry a placeholder drive ('X' or
// '*'); the record is given the real one here, once, so whoever reads it
// later (the repair, a later row) sees the same path.
WCHAR* RowText(ScanItem* item, WCHAR systemDrive);

// The record's local path with the real drive in place of a placeholder;
// the record is left as it is.
std::u16string RowPath(const ScanItem* item, WCHAR systemDrive);

// The rows of a finished scan from top to bottom, as the window lists them:
// it puts every arriving row on top, drops the detail rows, then moves each
// missing row to the top while walking down the list. So the missing rows
// come first in the order they arrived, then the present ones, last arrived
// first. The records stay with their sets.
std::vector<ScanItem*> ListedAfterScan(const WindowState& state);
