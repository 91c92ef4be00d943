// The window toolkit, all of it: the one header the application includes.
//
// Controls are built from XML skins (toolkit/SKIN_FORMAT.md) held in the skin
// archive, drawn with GTK 3 on the window thread, and report user actions as
// notifications (TNotifyUI) to the window's INotifyUI. Worker threads reach
// the window through window messages; a control call made on a worker is
// carried over to the window thread.
#pragma once

#include "toolkit/UIBase.h"
#include "toolkit/UIControls.h"
#include "toolkit/UIManager.h"
#include "toolkit/UIWebBrowser.h"
