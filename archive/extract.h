// Unpacking 7z archives into a folder, over libarchive restricted to 7z.
#pragma once

#include "win32/types.h"

// Unpacks the archive at archivePath into the folder beside it named like
// the archive without its extension. 1 when every entry was unpacked.
int ExtractArchive(LPCWSTR archivePath);

// Unpacks into targetFolder (created when missing), or relative to the
// current directory when targetFolder is null. The current directory is the
// same before and after the call. Names that are absolute, carry a drive or
// climb with ".." fail the call; nothing is written outside the folder.
int ExtractArchiveTo(LPCWSTR archivePath, LPCWSTR targetFolder);

// Makes sure the folder exists, creating missing parents first. Non-zero
// when the folder exists afterwards.
int CreateFolderTree(LPCWSTR path);
