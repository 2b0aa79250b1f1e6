// SPDX-License-Identifier: GPL-2.0-or-later
// offlinewindow_qt.cpp - lumo_offline's main window.
//
//   creation        OnCreate
//   commands        Open, ReloadCaptureFile
//   time axis       resize, wheel, scroll bar (offlineview.h does the sums)
//   drops, legend   redraw at once: there is no redraw timer here
#include "offline/offlinewindow_qt.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <QScrollBar>
#include <QVBoxLayout>

#include "graph/graph.h"
#include "graph/surfacefile_qt.h"
#include "offline/exportpng_qt.h"
#include "offline/offlinerows.h"
#include "offline/readingdlg_qt.h"
#include "pipeline/packetsave.h"
#include "pipeline/judges.h"
#include "pipeline/packetstore.h"
#include "platform/text.h"
#include "platform/debuglog.h"
#include "platform/filedialogs_qt.h"
#include "shell/mainwnd.h"
#include "platform/msgbox_qt.h"

const char* const kOfflineCaption = "Lumo_offline";

static const GraphWindowConfig kOfflineConfig = {
    "Lumo_offline",                // title and caption
    "lumo_offline",                // caption of the rawshark file dialog's box
    kStartupFilterSetOfflineFile,  // start-up filter set in the data folder
    1,                             // the Capture Options dialog's offline form
};

OfflineWindow::OfflineWindow(Settings* settings, const char* initialFilterSet) : GraphWindow(kOfflineConfig, settings) {
    currentCaptureFile_[0] = '\0';
    TextCopy(initialFilterSet_, sizeof initialFilterSet_, initialFilterSet ? initialFilterSet : "");
    OfflineViewInit(&timeView_, settings->samplingInterval, 0);
    scrollBar_ = new QScrollBar(Qt::Horizontal, this);
    scrollBar_->setObjectName("offlineScrollBar");
    scrollBar_->setSingleStep(1);
    CentralLayout()->addWidget(scrollBar_);
    // Every request (arrows, page clicks, thumb, ends, keys) ends in a new
    // value; the view moves by the change the bar accepted.
    connect(scrollBar_, &QScrollBar::valueChanged, this, &OfflineWindow::OnScrollValue);
}

OfflineWindow::~OfflineWindow() {
    StopTalkers();  // a window deleted without being closed
    CaptureFileJobRelease(&job_);
}

void OfflineWindow::SetCurrentCaptureFile(const char* path) {
    TextCopy(currentCaptureFile_, sizeof currentCaptureFile_, path ? path : "");
}

int OfflineWindow::ClientWidth() { return SurfaceWidget()->width(); }

int OfflineWindow::OnCreate() {
    Settings* settings = AppSettings();
    MainWndStartChecker(Checker(), settings);
    setAcceptDrops(true);
    SetAlwaysOnTop(settings->topmost);
    FilterSetReport report;
    const int startupLoaded = MainWndLoadStartupFilterSet(View(), settings, Config().startupFilterSet, &report);
    if (startupLoaded) MarkStartupFilterSetLoaded();
    ShowFilterSetReport(Config().startupFilterSet, startupLoaded ? 0 : -1, &report);
    if (initialFilterSet_[0]) LoadFilterSetFile(initialFilterSet_);
    MainWndViewReset(View());
    const int width = ClientWidth();
    OfflineViewInit(&timeView_, settings->samplingInterval, width);
    if (RecreateSurface(width, SurfaceWidget()->height())) RenderFrame();
    UpdateScrollBar();
    return 1;
}

void OfflineWindow::BuildFileMenu(QMenu* file) {
    AddCommand(file, "Open(&O)", CmdOpenCaptureFile);
    file->addSeparator();
    GraphWindow::BuildFileMenu(file);
}

int OfflineWindow::OnCommand(int id) {
    switch (id) {
        case CmdOpenCaptureFile: OpenCaptureFile(); return 1;
        case CmdReloadCaptureFile: ReloadCaptureFile(); return 1;
        case CmdFitFile: FitFile(); return 1;
        default: return 0;
    }
}

void OfflineWindow::OpenCaptureFile() {
    if (reading_) {
        ShowBox("Reading capture file now", MsgIconInformation);
        return;
    }
    char path[kPathMax];
    path[0] = '\0';
    if (!SelectCaptureFile(this, path, sizeof path)) return;
    SetCurrentCaptureFile(path);
    SendCommand(CmdReloadCaptureFile);
}

void OfflineWindow::ReloadCaptureFile() {
    // The reading dialog is modal, but a queued command can still arrive
    // from its event loop; one run at a time.
    if (reading_) {
        ShowBox("Reading capture file now", MsgIconInformation);
        return;
    }
    reading_ = 1;
    StopTalkers();
    if (stat(currentCaptureFile_, &readStamp_) != 0) readStamp_ = {};
    MainWndView* view = View();
    CaptureFileJobInit(&job_, currentCaptureFile_, &AppSettings()->rawshark, view->filters.entries,
                       view->filters.count);
    DEBUG_LOG("info,%s", currentCaptureFile_);
    // Start waits for the previous run's thread and empties the store.
    CaptureFileReadStart(&job_);
    RunReadingDialog(this, &job_, kOfflineCaption);
    // The dialog ends after the run; should its loop be cut short (the
    // application quitting), the graph still waits for the whole run.
    CaptureFileReadFinish(&job_);
    reading_ = 0;
    StartTalkers();
    if (!SurfaceValid()) return;
    OfflineViewSetFirstTime(&timeView_, PacketStoreFirstTime(&job_.data.store));
    OfflineViewFitFile(&timeView_, PacketStoreLastTime(&job_.data.store), Surface()->width);
    UpdateScrollBar();
    RedrawNow();
}

// ---------------------------------------------------------------- talkers

void OfflineWindow::StartTalkers() {
    StopTalkers();
    if (PacketStoreCount(&job_.data.store) == 0 || job_.state.load() != CaptureJobFinished) return;
    talkersState_ = 1;
    talkersThread_ = std::thread([this, path = std::string(currentCaptureFile_)] {
        char warning[kErrorLen];  // the read of the file itself said so already
        const int ok = TalkersReadFile(path.c_str(), &talkers_, &talkersCancel_, warning, talkersError_);
        talkersState_ = ok ? 2 : 3;
        // the readout under a still pointer gets them at once
        QMetaObject::invokeMethod(
            this, [this] { RedrawNow(); }, Qt::QueuedConnection);
    });
}

void OfflineWindow::StopTalkers() {
    talkersCancel_ = 1;  // a long file's reading ends at once
    if (talkersThread_.joinable()) talkersThread_.join();
    talkersCancel_ = 0;
    talkersState_ = 0;
    talkers_ = TalkerIndex{};
    talkersEnd_ = -1;
}

void OfflineWindow::ReadoutExtra(int64_t start, int64_t end, std::string* lines) {
    switch (talkersState_.load()) {
        case 1: *lines = "talkers: reading the file..."; return;
        case 3: *lines = std::string("talkers: ") + talkersError_; return;
        case 2: break;
        default: return;
    }
    if (start != talkersStart_ || end != talkersEnd_) {
        talkersStart_ = start;
        talkersEnd_ = end;
        talkersText_ = TalkersReadout(&talkers_, start, end);
    }
    *lines = talkersText_;
}

void OfflineWindow::Render() {
    const MainWndView* view = View();
    OfflineViewOf(FrameView(), &job_.data, Surface()->width, timeView_.microsPerPixel, timeView_.viewEndTime);
    const GraphStyle style = SettingsGraphStyle(AppSettings());
    GraphViewAverageLead(FrameView(), &style);
    // The reader releases its judges at the end of each run; the legend
    // shows a refused filter's message from what the run kept.
    OfflineRowsFill(FrameRows(), FrameView(), &job_.data, view->filters.entries, view->filters.count,
                    view->filterVisible, view->selectedFilter, job_.lastMessages, job_.refused);
    DrawFrameRows();
}

void OfflineWindow::UpdateScrollBar() {
    // The classic bar's numbers: positions run to max - page + 1; a bar
    // with nothing to scroll is shown disabled rather than hidden.
    int32_t hi = static_cast<int32_t>(
        std::max<int64_t>(timeView_.scrollMin, static_cast<int64_t>(timeView_.scrollMax) - timeView_.scrollPage + 1));
    updatingBar_ = 1;
    scrollBar_->setRange(timeView_.scrollMin, hi);
    scrollBar_->setPageStep(timeView_.scrollPage > 0 ? timeView_.scrollPage : 1);
    scrollBar_->setValue(timeView_.scrollPos);
    scrollBar_->setEnabled(OfflineViewCanScroll(&timeView_) != 0);
    updatingBar_ = 0;
}

void OfflineWindow::OnScrollValue(int value) {
    if (updatingBar_ || !SurfaceValid()) return;
    if (OfflineViewScroll(&timeView_, ScrollThumbTrack, value)) RedrawNow();
}

void OfflineWindow::OnSurfaceResize(int width, int height) {
    if (!RecreateSurface(width, height)) return;
    OfflineViewResize(&timeView_, PacketStoreLastTime(&job_.data.store), width);
    UpdateScrollBar();
    RedrawNow();
}

void OfflineWindow::OnWheel(int delta, int, int) {
    if (!SurfaceValid()) return;
    OfflineViewWheel(&timeView_, delta, PacketStoreLastTime(&job_.data.store), Surface()->width);
    UpdateScrollBar();
    RedrawNow();
}

void OfflineWindow::OnDragAcross(int x0, int x1) {
    if (!SurfaceValid() || PacketStoreCount(&job_.data.store) == 0) return;
    const GraphView* view = FrameView();
    // the columns' starts, and the end of the right one
    const int W = Surface()->width;
    int64_t t0 = GraphViewColumnStart(view, W - 1 - x0);
    int64_t t1 = GraphViewColumnStart(view, W - 1 - x1) + view->columnTime;
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) {
        // shift+drag selects the stretch to save instead of zooming into it
        OfferSave(t0, t1, QCursor::pos(), "these intervals");
        return;
    }
    OfflineViewZoomTo(&timeView_, t0, t1, PacketStoreLastTime(&job_.data.store), W);
    UpdateScrollBar();
    RedrawNow();
}

void OfflineWindow::BuildEditMenuTail(QMenu* edit) {
    QAction* fit = AddCommand(edit, "&Whole File", CmdFitFile);
    fit->setShortcut(QKeySequence(Qt::Key_Home));
}

void OfflineWindow::FitFile() {
    if (!SurfaceValid()) return;
    OfflineViewSetFirstTime(&timeView_, PacketStoreFirstTime(&job_.data.store));
    OfflineViewFitFile(&timeView_, PacketStoreLastTime(&job_.data.store), Surface()->width);
    UpdateScrollBar();
    RedrawNow();
}

// No timer redraws here, so a legend click shows at once.
void OfflineWindow::OnLegendClick() { RedrawNow(); }

void OfflineWindow::OnConfigurationApplied() { SendCommand(CmdReloadCaptureFile); }

void OfflineWindow::OnFilterSetApplied() { SendCommand(CmdReloadCaptureFile); }

void OfflineWindow::OnDroppedFile(const char* path) {
    switch (MainWndDropKind(path)) {
        case DropFilterSet:
            GraphWindow::OnDroppedFile(path);  // prerequisite, load, reload
            break;
        case DropCaptureFile:
            SetCurrentCaptureFile(path);
            SendCommand(CmdReloadCaptureFile);
            break;
        default: break;
    }
}

int OfflineWindow::BeginExport(int, int* icon, char* err) {
    *icon = MsgIconInformation;
    if (reading_) {
        ErrorSet(err, "Reading capture file now");
        return 0;
    }
    if (!currentCaptureFile_[0]) {
        ErrorSet(err, "Open a capture file first.");
        return 0;
    }
    // What the command line would refuse for this file is refused here too.
    const MainWndView* view = View();
    const int onePass = AppSettings()->rawshark.onePass && JudgesAvailable();
    if (!OfflineExportCheckRun(&job_, view->filters.entries, view->filters.count, onePass, err)) {
        *icon = MsgIconError;
        return 0;
    }
    return 1;
}

void OfflineWindow::FillExport(OfflineExport* ex) {
    ex->settings = *AppSettings();
    const MainWndView* view = View();
    memcpy(ex->entries, view->filters.entries, sizeof ex->entries);
    ex->count = view->filters.count;
    ex->job = &job_;
    ex->maxRows = kExportMaxRows;
}

int OfflineWindow::WriteExportCsv(const char* path, char* err) {
    std::unique_ptr<OfflineExport> ex(new OfflineExport{});
    FillExport(ex.get());
    return OfflineExportCsvFile(ex.get(), path, ex->settings.samplingInterval, err);
}

int OfflineWindow::WriteExportVector(const char* path, int format, char* err) {
    std::unique_ptr<OfflineExport> ex(new OfflineExport{});
    FillExport(ex.get());
    return OfflineExportSavePicture(ex.get(), path, format == SurfacePdf ? PicturePdf : PictureSvg, kExportDefaultWidth,
                                    kExportDefaultHeight, err);
}

int OfflineWindow::WriteExportPng(const char* path, char* err) {
    std::unique_ptr<OfflineExport> ex(new OfflineExport{});
    FillExport(ex.get());
    return OfflineExportSavePng(ex.get(), path, kExportDefaultWidth, kExportDefaultHeight, err);
}

void OfflineWindow::OnDestroy() {
    // Each run releases its judges itself; only its thread may be left.
    CaptureFileReadFinish(&job_);
    StopTalkers();
}

void OfflineWindow::OnContextMenu(int x, int, const QPoint& global) {
    const GraphView* v = FrameView();
    if (reading_ || !currentCaptureFile_[0] || PacketStoreCount(&job_.data.store) == 0 || !v->timeKnown || x < 0 ||
        x >= v->width) {
        return;
    }
    // the column under the pointer, as the axis counts (microseconds since the first packet)
    const int64_t start = GraphViewColumnStart(v, v->width - 1 - x);
    OfferSave(start, start + v->columnTime, global, "this interval");
}

GraphWindow::SaveWork OfflineWindow::PrepareSave(const char* filterText, int64_t start, int64_t end) {
    struct stat now;
    if (stat(currentCaptureFile_, &now) != 0 || now.st_size != readStamp_.st_size ||
        now.st_mtim.tv_sec != readStamp_.st_mtim.tv_sec || now.st_mtim.tv_nsec != readStamp_.st_mtim.tv_nsec) {
        ShowBox(
            "The capture file has changed since it was read (or is gone): open it again before saving its "
            "packets.",
            MsgIconWarning);
        return {};
    }
    return [capture = std::string(currentCaptureFile_), filter = std::string(filterText), start, end](
               const char* out, uint64_t* saved, char* warning, char* err) {
        return PacketSaveRange(capture.c_str(), filter.c_str(), start * 1000, end * 1000, out, saved, warning, err);
    };
}
