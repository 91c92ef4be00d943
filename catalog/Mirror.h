// The download mirror. The catalog's archives and remote file lists are
// addressed under a mirror base built into the program; the environment
// setting VEXILOR_MIRROR names another base at run time, so a user or a test
// points Vexilor at another mirror without rebuilding.
#pragma once

#include <string>
#include <string_view>

class TiXmlNode;

// The base the catalog was packed with.
std::string_view BuiltInMirrorBase();

// The base in force: VEXILOR_MIRROR without trailing slashes when set and not
// empty, else the built-in base.
std::string MirrorBase();

// The URL with the built-in base replaced by the base in force. Only a URL
// that starts with the whole base, followed by '/' or nothing, is rewritten;
// every other URL comes back unchanged.
std::string MirrorUrl(std::string_view url);

// Rewrites every text of a parsed catalog document that is a mirror URL.
void RebaseMirrorUrls(TiXmlNode* node);
