// What the application uses of the window toolkit, in one place.
#pragma once

#include "toolkit/UIlib.h"
