// SPDX-License-Identifier: GPL-2.0-or-later
// livewnd.cpp - start-up, restarts and teardown of the window's pipeline.
#include "shell/livewnd.h"

#include "platform/platform.h"

int LiveWndStart(LivePipeline* pipeline, MainWndView* view, Settings* settings, int* startupLoaded,
                 FilterSetReport* startupReport, char* note, char* err) {
    *startupLoaded = 0;
    if (note) note[0] = '\0';
    if (!LivePipelineInit(pipeline, settings->binCount, settings->samplingInterval, err)) return 0;
    const RecentPacketsSize recent = RecentPacketsSizeFor(settings->recentPacketsMb, MemoryAvailableBytes());
    if (!LivePipelineKeepRecent(pipeline, recent.bytes)) {
        if (note)
            ErrorSet(note, "the recent packets cannot be kept: out of memory for %d MB", settings->recentPacketsMb);
    } else if (note && recent.reason[0]) {
        ErrorSet(note, "%s", recent.reason);
    }
    *startupLoaded = MainWndLoadStartupFilterSet(view, settings, kStartupFilterSetFile, startupReport);
    if (LivePipelineListInterfaces(pipeline, kLiveWndInterfaces, err) <= 0) return 0;
    int chosen = LivePipelineChooseInterface(pipeline, settings->capture.iface.name, 0, err);
    settings->capture.iface = pipeline->interfaces[chosen];
    MainWndViewReset(view);
    return LivePipelineStart(pipeline, &settings->capture, &settings->rawshark, view->filters.entries,
                             view->filters.count, err);
}

int LiveWndFilterRestart(LivePipeline* pipeline, MainWndView* view, char* err) {
    return LivePipelineRestartFilters(pipeline, view->filters.entries, view->filters.count, err);
}

int LiveWndFullRestart(LivePipeline* pipeline, MainWndView* view, const Settings* settings, char* err) {
    MainWndViewReset(view);
    return LivePipelineRestart(pipeline, &settings->capture, &settings->rawshark, settings->samplingInterval,
                               view->filters.entries, view->filters.count, err);
}

void LiveWndTeardown(LivePipeline* pipeline) { LivePipelineFree(pipeline); }
