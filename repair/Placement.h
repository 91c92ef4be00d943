// Putting a file into a system folder so that the folder never holds part
// of it, and tidying the folders an unpacked archive leaves in the temp
// folder.
#pragma once

#include "win32/types.h"

namespace vx::repair {

// The name under which a file is staged in the destination's folder before
// it takes the destination's name. A second placement reuses (and first
// removes) whatever a killed one left under it.
inline constexpr const WCHAR* kStagingName = u"~vexilor-placing.tmp";

// Puts a copy of source at destination, replacing what is there: the copy
// is made under the staging name in the destination's folder and then
// renamed over the destination, so the destination is at every moment its
// old self or the whole new file. When the copy cannot be made the source
// is moved to the staging name instead. The placed file is not read-only,
// so a later repair can replace it. False when nothing was placed (the
// destination kept as it was, nothing left under the staging name).
bool PlaceFile(const WCHAR* source, const WCHAR* destination);

// Removes the folder and everything below it. Links are removed, never
// followed.
void RemoveFolderTree(const WCHAR* folder);

// Clears the read-only attribute of every file below the folder, so what is
// left there can be replaced or removed later. Links are not followed.
void ClearReadOnlyTree(const WCHAR* folder);

}  // namespace vx::repair
