// The Windows subset that the rest of Vexilor is written against. One header
// per API area; this one gathers them all.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/strings.h"
#include "win32/handles.h"
#include "win32/paths.h"
#include "win32/machine.h"
#include "win32/files.h"
#include "win32/listing.h"
#include "win32/shell.h"
#include "win32/registry.h"
#include "win32/text.h"
#include "win32/privileges.h"
#include "win32/threads.h"
#include "win32/messages.h"
#include "win32/resources.h"
#include "win32/process.h"
#include "win32/version.h"
#include "win32/wintrust.h"
