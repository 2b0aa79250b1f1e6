// SPDX-License-Identifier: GPL-2.0-or-later
// offlineapp_qt.h - lumo_offline's entry after the argument check: the
// window mode (settings, main window, event loop, settings saved on a normal
// exit). lumo_offline_main.cpp calls it; tests call it in-process. UI
// thread.
#pragma once

#include "offline/export.h"

class OfflineWindow;

// Window mode: loads the settings, creates and shows the window (with
// args->filterSet loaded and args->capture read when given), runs the event
// loop and saves the settings after it. A QApplication must exist. Returns
// the loop's exit code (0).
int LumoOfflineRun(const OfflineArgs* args);

// The window of the running LumoOfflineRun, or nullptr outside it.
OfflineWindow* LumoOfflineMainWindow();
