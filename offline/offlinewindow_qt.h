// SPDX-License-Identifier: GPL-2.0-or-later
// offlinewindow_qt.h - lumo_offline's main window: the shared GraphWindow
// with a horizontal scroll bar under the graph, wheel zoom, the "Open(&O)"
// command, the reading of a capture file (ReloadCaptureFile with its modal
// reading dialog), and drops of filter sets and capture files. The time-axis
// rules are offlineview.h's; this class binds them to the widgets. UI thread.
//
// Creation runs, in order: checker, drops accepted, Always on Top, start-up
// filter set "startupfilterset_offline.fs" (when a rawshark path is set),
// display state, one column per sampling interval, surface and scroll bar
// (range 0..0), first frame. It cannot fail.
//
// File > Export CSV..., Export PNG..., Export SVG... and Export PDF... write
// for the loaded file exactly what the command line's --export-csv,
// --export-png, --export-svg and --export-pdf write (the
// sampling interval's rows; the whole file fitted into 1280x480), with the
// window's filter set and settings.
//
// The graph's context menu saves the packets of the interval under the
// pointer (shift+drag: of the intervals dragged across), all of them or
// those one filter matches, as pcapng (GraphWindow::OfferSave, through
// lumo_judge, pipeline/packetsave.h); a file changed since it was read is
// refused with the reason.
//
// Object names for tests: graphWindow, graphSurface, offlineScrollBar,
// command<ID> actions, readingDialog (readingLabel, readingProgress),
// graphContextMenu.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "offline/capfilereader.h"
#include "offline/export.h"
#include "offline/offlineview.h"
#include "pipeline/talkers.h"
#include "platform/platform.h"
#include "shell/graphwindow_qt.h"

class QScrollBar;

// Caption of every box of lumo_offline.
extern const char* const kOfflineCaption;

class OfflineWindow : public GraphWindow {
    Q_OBJECT
public:
    // initialFilterSet: a ".fs" loaded after the start-up set (may be null);
    // the capture file is given with SetCurrentCaptureFile.
    OfflineWindow(Settings* settings, const char* initialFilterSet);
    ~OfflineWindow() override;

    // The file shown; "" until one is opened.
    const char* CurrentCaptureFile() const { return currentCaptureFile_; }
    void SetCurrentCaptureFile(const char* path);

    // The time axis and the scroll bar's numbers.
    const OfflineView* TimeView() const { return &timeView_; }
    QScrollBar* ScrollBar() { return scrollBar_; }

    // The job of the window's reading runs, and what the last one read.
    CaptureFileJob* Job() { return &job_; }

    // 1 while a reading run is under way (its dialog is open).
    int Reading() const { return reading_; }

protected:
    int OnCreate() override;
    void BuildFileMenu(QMenu* file) override;
    int OnCommand(int id) override;
    void Render() override;
    void OnSurfaceResize(int width, int height) override;
    void OnWheel(int delta, int x, int y) override;
    void OnLegendClick() override;
    void OnDragAcross(int x0, int x1) override;
    void OnContextMenu(int x, int y, const QPoint& global) override;
    void BuildEditMenuTail(QMenu* edit) override;
    void OnConfigurationApplied() override;
    void OnFilterSetApplied() override;
    void OnDroppedFile(const char* path) override;
    int BeginExport(int csv, int* icon, char* err) override;
    int WriteExportCsv(const char* path, char* err) override;
    int WriteExportPng(const char* path, char* err) override;
    int WriteExportVector(const char* path, int format, char* err) override;
    void OnDestroy() override;
    SaveWork PrepareSave(const char* filterText, int64_t start, int64_t end) override;
    void ReadoutExtra(int64_t start, int64_t end, std::string* lines) override;

private:
    void ReloadCaptureFile();
    void FitFile();
    void OpenCaptureFile();
    void UpdateScrollBar();
    void OnScrollValue(int value);
    int ClientWidth();
    // The export record of what the command line would read: the window's
    // settings, filters and what its last run read.
    void FillExport(OfflineExport* ex);
    struct stat readStamp_ {};  // the capture file as its last read began
    // The talkers of the file read: a thread of their own after each read
    // (lumo_judge -P), the index once it is whole, and the readout's words
    // for the column last asked.
    void StartTalkers();
    void StopTalkers();
    std::thread talkersThread_;
    std::atomic<int> talkersState_{0};  // 0 none, 1 reading, 2 ready, 3 failed
    std::atomic<int> talkersCancel_{0};
    TalkerIndex talkers_;
    char talkersError_[kErrorLen] = "";
    int64_t talkersStart_ = 0, talkersEnd_ = -1;
    std::string talkersText_;

    CaptureFileJob job_{};
    OfflineView timeView_;
    char currentCaptureFile_[kPathMax];
    char initialFilterSet_[kPathMax];
    QScrollBar* scrollBar_;
    int reading_ = 0;
    int updatingBar_ = 0;
};
