// The prefix as the window names it: the machine being scanned, in the
// short form a user types, with the home folder written as "~".
#pragma once

#include <string>
#include <string_view>

// `prefix` shortened against `home` ("~" for the home folder itself,
// "~/rest" below it); any other path, or a home that is empty or the root,
// leaves it as it is. Both are host paths; a trailing slash on home counts
// for nothing.
std::u16string ShortPrefixPath(std::string_view prefix, std::string_view home);
