// SPDX-License-Identifier: GPL-2.0-or-later
// mainwnd.cpp - the shared main-window logic of both graphers.
#include "shell/mainwnd.h"

#include <cstring>

#include "filterset/dfilter.h"
#include "filterset/filterset.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/debuglog.h"

const char* const kWiresharkLibraryName = "libwireshark.so";

void MainWndViewInit(MainWndView* view) {
    memset(view, 0, sizeof *view);
    ResetFilterEntries(view->filters.entries, FilterSetMax);
    view->filters.count = 0;
    MainWndViewReset(view);
}

void MainWndViewReset(MainWndView* view) {
    for (int i = 0; i < FilterSetMax; ++i) view->filterVisible[i] = 1;
    view->selectedFilter = -1;
}

static int InLegendRect(const LegendRect* r, int x, int y) { return x <= r->right && r->top <= y && y <= r->bottom; }

static int InToggleCell(int i, int x, int y) {
    return x < kLegendToggleRight && kLegendCellHeight * i <= y && y < kLegendCellHeight * i + kLegendCellHeight;
}

static int FilterCount(const MainWndView* view) {
    int n = view->filters.count;
    return n < 0 ? 0 : (n > FilterSetMax ? FilterSetMax : n);
}

void MainWndLeftButtonDown(MainWndView* view, const GraphRenderer* renderer, int x, int y) {
    view->selectedFilter = -1;
    if (x < kLegendToggleLeft) return;
    int n = FilterCount(view);
    for (int i = 0; i < n; ++i) {
        if (InLegendRect(&renderer->legendRects[i], x, y)) view->selectedFilter = i;
        if (InToggleCell(i, x, y)) view->filterVisible[i] = view->filterVisible[i] ? 0 : 1;
    }
}

int MainWndLegendHit(const MainWndView* view, const GraphRenderer* renderer, int x, int y) {
    if (x < kLegendToggleLeft) return 0;
    int n = FilterCount(view);
    for (int i = 0; i < n; ++i) {
        if (InLegendRect(&renderer->legendRects[i], x, y) || InToggleCell(i, x, y)) return 1;
    }
    return 0;
}

int MainWndLegendTip(const MainWndView* view, const GraphRenderer* renderer, int x, int y, char* out, size_t size) {
    if (x < kLegendToggleLeft) return 0;
    const GraphFrame* frame = &renderer->frame;
    if (frame->drawn && frame->hasNotice && InLegendRect(&frame->noticeRect, x, y)) {
        snprintf(out, size, "%s", frame->noticeTip);
        return 1;
    }
    if (frame->drawn && frame->allTraffic) {
        if (InLegendRect(&frame->allRect, x, y) || InToggleCell(0, x, y)) return GraphLegendTip(renderer, 0, out, size);
        return 0;
    }
    int n = FilterCount(view);
    int row = -1;
    for (int i = 0; i < n; ++i) {
        if (InLegendRect(&renderer->legendRects[i], x, y) || InToggleCell(i, x, y)) row = i;  // a later match wins
    }
    return row >= 0 ? GraphLegendTip(renderer, row, out, size) : 0;
}

int MainWndRawsharkPathUsable(const Settings* settings) {
    const char* path = settings->rawshark.rawsharkPath;
    return path[0] != '\0' && FileExists(path);
}

int MainWndDropKind(const char* path) {
    if (HasExtension(path, ".fs")) return DropFilterSet;
    // the capture files Wireshark's file library reads, and their gzip forms
    static const char* const kCapture[] = {".pcap", ".pcapng", ".cap", ".ntar", ".dmp", ".snoop", ".erf",
                                           ".scap", ".trc",    ".5vw", ".enc",  ".pkt", ".gz"};
    for (const char* extension : kCapture) {
        if (HasExtension(path, extension)) return DropCaptureFile;
    }
    return DropOther;
}

namespace {

// A first window's side on a screen side of `room` pixels (0: unknown).
int FirstSide(int room, int least, int most) {
    if (room <= 0) return least;
    int side = room * 6 / 10;
    if (side < least) side = least < room ? least : room;
    return side > most ? most : side;
}

}  // namespace

int MainWndPlacement(const Settings* settings, const MonitorRect* monitors, int monitorCount, const MonitorRect* screen,
                     int* x, int* y, int* width, int* height) {
    if (settings->sizeX > 10 && settings->sizeY > 10 &&
        IsRectOnAnyMonitor(settings->positionX, settings->positionY, settings->sizeX, settings->sizeY, monitors,
                           monitorCount)) {
        *x = settings->positionX;
        *y = settings->positionY;
        *width = settings->sizeX;
        *height = settings->sizeY;
        return 1;
    }
    *x = 0;
    *y = 0;
    *width = FirstSide(screen ? screen->right - screen->left : 0, 640, 1280);
    *height = FirstSide(screen ? screen->bottom - screen->top : 0, 400, 800);
    return 0;
}

void MainWndStartChecker(Dfilter* checker, const Settings* settings) {
    char library[kPathMax];
    if (MainWndLibraryPath(settings->rawshark.rawsharkPath, library, sizeof library)) {
        DfilterStartChildProcess(checker, library);
    }
}

int MainWndLibraryPath(const char* rawsharkPath, char* out, size_t size) {
    if (!rawsharkPath[0]) return 0;
    const char* slash = strrchr(rawsharkPath, '/');
    if (!slash) return 0;
    size_t folder = static_cast<size_t>(slash - rawsharkPath) + 1;
    if (folder + strlen(kWiresharkLibraryName) + 1 > size) return 0;
    memcpy(out, rawsharkPath, folder);
    out[folder] = '\0';
    TextAppend(out, size, kWiresharkLibraryName);
    return 1;
}

int MainWndLoadFilterSet(MainWndView* view, const char* path, FilterSetReport* report) {
    FilterSetReport local;
    FilterSetReport* r = report ? report : &local;
    FilterEntry loaded[FilterSetMax];
    ResetFilterEntries(loaded, FilterSetMax);
    const int n = FilterSetLoad(path, loaded, FilterSetMax, r);
    if (r->unusable) {
        DEBUG_LOG("err,%s: %s", path, r->text);
        return -1;  // the set that was there stays
    }
    if (r->problems) DEBUG_LOG("info,%s: %s", path, r->text);
    MainWndViewReset(view);
    memcpy(view->filters.entries, loaded, sizeof loaded);
    view->filters.count = n;
    return n;
}

int MainWndSaveFilterSet(const MainWndView* view, const char* path) {
    return FilterSetSaveFilterSet(path, view->filters.entries, view->filters.count);
}

int MainWndLoadStartupFilterSet(MainWndView* view, const Settings* settings, const char* fileName,
                                FilterSetReport* report) {
    FilterSetReport local;
    FilterSetReport* r = report ? report : &local;
    *r = FilterSetReport{};
    view->filters.count = 0;
    ResetFilterEntries(view->filters.entries, FilterSetMax);
    if (!settings->rawshark.rawsharkPath[0]) return 0;
    char path[kPathMax];
    if (!DataFilePath(fileName, path, sizeof path)) return 0;
    if (!FileExists(path)) return 1;  // the first run: Exit writes it
    const int n = FilterSetLoad(path, view->filters.entries, FilterSetMax, r);
    if (r->unusable) {
        // Not a filter set: the run starts without filters and leaves the
        // file as it is at exit.
        DEBUG_LOG("err,%s: %s", path, r->text);
        ResetFilterEntries(view->filters.entries, FilterSetMax);
        return 0;
    }
    if (r->problems) DEBUG_LOG("info,%s: %s", path, r->text);
    view->filters.count = n;
    return 1;
}

int MainWndSaveStartupFilterSet(const MainWndView* view, const char* fileName) {
    char path[kPathMax];
    if (!DataFilePath(fileName, path, sizeof path)) return 0;
    DataFolderCreate();
    return MainWndSaveFilterSet(view, path);
}
