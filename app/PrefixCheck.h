// Before anything runs on the machine: is it a Wine prefix the checks can
// describe? What the user is told when it is not.
#pragma once

#include <string>

#include "win32/prefix.h"
#include "win32/types.h"

// The message for a prefix that cannot be used, in Chinese and then in
// English: what is wrong with which folder and how to make a prefix. Empty
// for kNone.
std::u16string NotAPrefixMessage(vx::win32::PrefixProblem problem, const std::string& prefixPath);

// The title of the box that shows it.
extern const WCHAR kNotAPrefixTitle[];
