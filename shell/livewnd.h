// SPDX-License-Identifier: GPL-2.0-or-later
// livewnd.h - the live grapher's pipeline as its main window drives it: the
// start-up steps of window creation, the two restarts after a change, and
// the teardown at destruction, each in its fixed order, over the one live
// pipeline (capture/livepipeline.h) lumo --headless runs too. The Qt window
// (lumowindow_qt.h) adds the menu, timer, surface and message boxes around
// these calls; each call that can fail returns 0 with the text of the box to
// show in err (kErrorLen bytes; caption "Lumo", error icon). UI thread.
#pragma once

#include "capture/livepipeline.h"
#include "platform/error.h"
#include "shell/mainwnd.h"
#include "shell/settings.h"

// The interfaces the window lists for its Capture Options dialog.
constexpr int kLiveWndInterfaces = 16;

// The creation steps after the checker: the packet ring with its sampling
// interval and bins, the start-up filter set, the interface list and choice
// (the saved one, else the first; its fields copied into settings), the
// display state reset, the judging of the set, packets on, the capture.
// Returns 1, or 0 with err the reason (no interface, the library failed,
// the filters cannot be judged, the capture cannot start) and everything
// started released. *startupLoaded tells whether the start-up filter set
// was loaded, *startupReport (may be null) what its load left out. The
// recent packets are kept as "recent_packets_mb" asks, or as much of it as
// memory allows: then note (kErrorLen bytes, may be null) says so, else it
// is "".
int LiveWndStart(LivePipeline* pipeline, MainWndView* view, Settings* settings, int* startupLoaded,
                 FilterSetReport* startupReport, char* note, char* err);

// The filter restart after the applied set changed (packets off, judging
// released, ring reset, the set's judging, packets on). Returns 1, or 0 with
// err (packets stay off; the caller closes the window).
int LiveWndFilterRestart(LivePipeline* pipeline, MainWndView* view, char* err);

// The full restart after Configuration: display state reset, capture
// stopped, judging released, ring reset with the (new) sampling interval,
// judging, capture started. Returns 1, or 0 with err (the caller closes
// the window).
int LiveWndFullRestart(LivePipeline* pipeline, MainWndView* view, const Settings* settings, char* err);

// Destruction (after the start-up filter set is saved and the surface
// released): the pipeline stopped and freed (an open dump closed). Also the
// cleanup of a failed creation; harmless for what never started or was
// freed already.
void LiveWndTeardown(LivePipeline* pipeline);
