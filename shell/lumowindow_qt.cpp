// SPDX-License-Identifier: GPL-2.0-or-later
// lumowindow_qt.cpp - the live grapher's main window.
#include "shell/lumowindow_qt.h"

#include <QAction>
#include <QCursor>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/capture.h"
#include "graph/graph.h"
#include "graph/readout.h"
#include "graph/surfacefile_qt.h"
#include "pipeline/talkers.h"
#include "platform/platform.h"
#include "platform/debuglog.h"
#include "platform/filedialogs_qt.h"
#include "shell/liveexport.h"
#include "shell/liverows.h"
#include "shell/livewnd.h"
#include "platform/msgbox_qt.h"

static const GraphWindowConfig kLumoWindowConfig = {"Lumo", "lumo", kStartupFilterSetFile, 0};

LumoWindow::LumoWindow(Settings* settings) : GraphWindow(kLumoWindowConfig, settings) {
    setObjectName("lumoWindow");
    redrawTimer_ = new QTimer(this);
    redrawTimer_->setObjectName("redrawTimer");
    connect(redrawTimer_, &QTimer::timeout, this, &LumoWindow::OnRedrawTimer);
    historyBar_ = new QScrollBar(Qt::Horizontal, this);
    historyBar_->setObjectName("historyScrollBar");
    historyBar_->hide();
    CentralLayout()->addWidget(historyBar_);
    connect(historyBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (updatingBar_ || !paused_) return;
        LiveHistoryScrollTo(&history_, value, HeldIntervals(), Surface()->width);
        RedrawNow();
    });
}

LumoWindow::~LumoWindow() {
    WaitForSave();
    LiveWndTeardown(&pipeline_);
}

int64_t LumoWindow::HeldIntervals() {
    int64_t first = 0;
    if (!PacketRingFirstStamp(&pipeline_.ring, &first)) return 0;
    int64_t held = PacketRingBinAt(&pipeline_.ring, pausedNow_) + 1;
    int64_t bins = AppSettings() ? AppSettings()->binCount : 0;
    return held < bins ? held : bins;
}

void LumoWindow::UpdateHistoryBar() {
    updatingBar_ = 1;
    const int64_t held = HeldIntervals();
    const int width = Surface()->width;
    int64_t max = LiveHistoryMaxBack(&history_, held, width);
    historyBar_->setRange(0, static_cast<int>(max));
    historyBar_->setPageStep(width * history_.zoom);
    historyBar_->setSingleStep(history_.zoom);
    historyBar_->setValue(static_cast<int>(LiveHistoryScrollValue(&history_, held, width)));
    updatingBar_ = 0;
}

void LumoWindow::OnWheel(int delta, int, int) {
    if (!paused_) return;
    if (LiveHistoryWheel(&history_, delta, HeldIntervals(), Surface()->width)) {
        UpdateHistoryBar();
        RedrawNow();
    }
}

void LumoWindow::BuildExtraMenus(QMenuBar* bar) {
    QMenu* dump = bar->addMenu(QStringLiteral("Dump(&D)"));
    dump->setObjectName("dumpMenu");
    AddCommand(dump, "Start(&S)", CmdDumpStart);
    AddCommand(dump, "Stop(&X)", CmdDumpStop);
}

void LumoWindow::BuildEditMenuTail(QMenu* edit) {
    QAction* pause = AddCommand(edit, "&Pause", CmdPause);
    pause->setCheckable(true);
    pause->setShortcut(QKeySequence(Qt::Key_Space));
}

void LumoWindow::SetPaused(int on) {
    paused_ = on ? 1 : 0;
    LiveHistoryReset(&history_);
    if (paused_) {
        // the moment of the frame on screen, not of the click
        pausedNow_ = Renderer()->frame.drawn ? frameNow_ : PerfCounter();
        UpdateHistoryBar();
    }
    historyBar_->setVisible(paused_ != 0);
    if (QAction* action = CommandAction(CmdPause)) action->setChecked(paused_ != 0);
    setWindowTitle(paused_ ? QStringLiteral("Lumo (paused)") : QString::fromUtf8(Config().title));
}

void LumoWindow::SetDumpMenuState(int dumping) {
    if (QAction* start = CommandAction(CmdDumpStart)) start->setEnabled(!dumping);
    if (QAction* stop = CommandAction(CmdDumpStop)) stop->setEnabled(dumping != 0);
}

int LumoWindow::OnCreate() {
    Settings* settings = AppSettings();
    char error[kErrorLen] = "";

    MainWndStartChecker(Checker(), settings);
    SetDumpMenuState(0);
    setAcceptDrops(true);
    SetAlwaysOnTop(settings->topmost);
    int startupLoaded = 0;
    FilterSetReport report;
    char note[kErrorLen] = "";
    if (!LiveWndStart(&pipeline_, View(), settings, &startupLoaded, &report, note, error)) {
        ShowBox(error, MsgIconError);
        return 0;
    }
    if (note[0]) {
        DEBUG_LOG("warn,%s", note);
        ShowBox(note, MsgIconWarning);
    }
    if (startupLoaded) MarkStartupFilterSetLoaded();
    ShowFilterSetReport(kStartupFilterSetFile, startupLoaded ? 0 : -1, &report);
    redrawTimer_->start(settings->drawInterval);
    if (RecreateSurface(SurfaceWidget()->width(), SurfaceWidget()->height())) RenderFrame();
    return 1;
}

// The window never showed: release what creation took, save nothing.
void LumoWindow::OnCreateFailed() { LiveWndTeardown(&pipeline_); }

void LumoWindow::Render() {
    const MainWndView* view = View();
    const Settings* settings = AppSettings();
    const int64_t now = paused_ ? LiveHistoryNow(&history_, pausedNow_, settings->samplingInterval) : PerfCounter();
    const int zoom = paused_ ? history_.zoom : 1;
    LiveViewAt(FrameView(), &pipeline_, now, settings->samplingInterval * zoom, Surface()->width);
    const GraphStyle style = SettingsGraphStyle(settings);
    GraphViewAverageLead(FrameView(), &style);
    LiveRowsFillFolded(FrameRows(), FrameView(), &pipeline_, now, zoom, view->filters.entries, view->filters.count,
                       view->filterVisible, view->selectedFilter);
    DrawFrameRows();
    frameNow_ = now;
}

const InterfaceInfo* LumoWindow::ConfigurationInterfaces(int* count) {
    *count = pipeline_.interfaceCount;
    return pipeline_.interfaces;
}

void LumoWindow::OnConfigurationApplied() {
    captureEndTold_ = 0;
    SetPaused(0);
    char error[kErrorLen] = "";
    if (!LiveWndFullRestart(&pipeline_, View(), AppSettings(), error)) {
        ShowBox(error, MsgIconError);
        close();
        return;
    }
    redrawTimer_->start(AppSettings()->drawInterval);
}

void LumoWindow::OnFilterSetApplied() {
    SetPaused(0);
    char error[kErrorLen] = "";
    if (!LiveWndFilterRestart(&pipeline_, View(), error)) {
        ShowBox(error, MsgIconError);
        close();
    }
}

int LumoWindow::OnCommand(int id) {
    switch (id) {
        case CmdDumpStart: DumpStart(); return 1;
        case CmdDumpStop: DumpStop(); return 1;
        case CmdPause: SetPaused(!paused_); return 1;
        default: return 0;
    }
}

void LumoWindow::DumpStart() {
    char path[kPathMax];
    path[0] = '\0';
    if (!SelectDumpFile(this, path, sizeof path)) return;
    char error[kErrorLen] = "";
    if (CaptureFileStart(pipeline_.capture, path, &AppSettings()->capture, error) == 1) {
        dumping_ = 1;
        SetDumpMenuState(1);
    } else {
        ShowBox(error, MsgIconError);
    }
}

// A dump whose last records could not be written when it was closed is
// reported too: the file is shorter than the user expects.
void LumoWindow::DumpStop() {
    const int wasDumping = dumping_;
    CaptureFileStop(pipeline_.capture);
    dumping_ = 0;
    SetDumpMenuState(0);
    if (wasDumping) ReportFailedDump();
}

// Shows why the dump failed when it did. Returns 1 when it did.
int LumoWindow::ReportFailedDump() {
    char reason[kErrorLen] = "";
    if (!CaptureFileFailed(pipeline_.capture, reason)) return 0;
    DEBUG_LOG("err,%s", reason);
    ShowBox(reason, MsgIconError);
    return 1;
}

void LumoWindow::OnRedrawTimer() {
    // A dump that ended by itself (a record could not be written) is shown
    // once and the menu goes back to not dumping; the state is cleared before
    // the box, whose own event loop keeps this timer running.
    if (dumping_ && CaptureFileFailed(pipeline_.capture, nullptr)) {
        CaptureFileStop(pipeline_.capture);
        dumping_ = 0;
        SetDumpMenuState(0);
        ReportFailedDump();
    }
    ReportEndedCapture();
    RedrawNow();
}

// A capture that ended by itself (the interface went away, the capture
// helper was killed) is shown once; the graph keeps what was counted, and
// Configuration starts a new capture. The dump ends with it.
void LumoWindow::ReportEndedCapture() {
    char why[kSharedTextSize];
    if (captureEndTold_ || !LivePipelineCaptureEnded(&pipeline_, why)) return;
    captureEndTold_ = 1;
    setWindowTitle(QStringLiteral("Lumo (capture ended)"));
    if (dumping_) DumpStop();
    char text[kErrorLen];
    ErrorSet(text, "The capture has ended: %s. The graph keeps what was counted; Configuration starts a new capture.",
             why);
    DEBUG_LOG("err,%s", text);
    ShowBox(text, MsgIconWarning);
}

// What is on screen when the user asks: the graph goes on moving while the
// save dialog is open.
int LumoWindow::BeginExport(int kind, int* icon, char* err) {
    const uint32_t* pixels = FramePixels();
    if (!Renderer()->frame.drawn || !pixels) {
        ErrorSet(err, "The graph shows nothing to export.");
        *icon = MsgIconInformation;
        return 0;
    }
    exportPixels_.clear();
    exportWidth_ = Surface()->width;
    exportHeight_ = Surface()->height;
    if (kind == ExportPng) {
        exportPixels_.assign(pixels, pixels + static_cast<size_t>(exportWidth_) * exportHeight_);
        return 1;
    }
    // the CSV, and the pictures whose text stays text (drawn anew), keep the frame's view and rows
    exportView_ = *FrameView();
    if (!GraphRowsCopy(&exportRows_, FrameRows())) {
        ErrorSet(err, "out of memory");
        *icon = MsgIconError;
        return 0;
    }
    return 1;
}

int LumoWindow::WriteExportCsv(const char* path, char* err) {
    AtomicFile file;
    char reason[kErrorLen];
    FILE* out = FileAtomicOpen(&file, path, reason);
    if (!out) {
        ErrorSet(err, "cannot create %s: %s", path, reason);
        return 0;
    }
    int ok = LiveExportWriteCsv(out, &exportView_, &exportRows_, err);
    if (!FileAtomicClose(&file, ok, reason) && ok) {
        ErrorSet(err, "cannot write %s: %s", path, reason);
        ok = 0;
    }
    return ok;
}

// The frame's view and rows drawn anew, their text kept as text.
int LumoWindow::WriteExportVector(const char* path, int format, char* err) {
    struct Frame {
        const GraphView* view;
        const GraphRows* rows;
        GraphStyle style;
    } frame{&exportView_, &exportRows_, SettingsGraphStyle(AppSettings())};
    const int ok = SurfaceSaveVector(
        exportWidth_, exportHeight_,
        [](DrawSurface* surface, void* context) {
            Frame* f = static_cast<Frame*>(context);
            GraphRenderer renderer{};
            GraphDraw(&renderer, surface, &f->style, f->view, f->rows);
            GraphRendererFree(&renderer);
        },
        &frame, format, path, err);
    return ok;
}

int LumoWindow::WriteExportPng(const char* path, char* err) {
    int ok = SurfacePixelsSavePng(exportPixels_.data(), exportWidth_, exportHeight_, path, err);
    exportPixels_.clear();
    return ok;
}

// ---------------------------------------------------------------- saving the packets behind the graph

std::string LumoWindow::HeldNote(int64_t start, int64_t end, int* none) {
    *none = 1;
    const RecentPacketsHeld held = LivePipelineRecentHeld(&pipeline_);
    if (held.heldFrom == INT64_MAX) return "Recent packets are not kept (recent_packets_mb is 0).";
    const std::string kept = "the most recent " + std::to_string(AppSettings()->recentPacketsMb) + " MB are kept";
    if (end <= held.heldFrom) return "The packets of this interval are no longer held (" + kept + ").";
    *none = 0;
    if (start >= held.heldFrom) return "";
    char from[48];
    GraphReadoutElapsedText(held.heldFrom, 1, from, sizeof from);
    return std::string("Only the packets from ") + from + " on are still held (" + kept + ").";
}

void LumoWindow::OfferLiveSave(int64_t start, int64_t end, const QPoint& global, const char* what) {
    if (!paused_) {
        OfferSave(start, end, global, what, "Pause the graph (Space) to save the packets behind it.", 1);
        return;
    }
    int none = 0;
    const std::string note = HeldNote(start, end, &none);
    OfferSave(start, end, global, what, note.c_str(), none);
}

void LumoWindow::OnContextMenu(int x, int, const QPoint& global) {
    const GraphView* v = FrameView();
    if (!v->timeKnown || x < 0 || x >= v->width) return;
    const int64_t start = GraphViewColumnStart(v, v->width - 1 - x);
    OfferLiveSave(start, start + v->columnTime, global, "this interval");
}

void LumoWindow::OnDragAcross(int x0, int x1) {
    const GraphView* v = FrameView();
    if (!paused_ || !v->timeKnown) return;
    const int64_t start = GraphViewColumnStart(v, v->width - 1 - x0);
    const int64_t end = GraphViewColumnStart(v, v->width - 1 - x1) + v->columnTime;
    OfferLiveSave(start, end, QCursor::pos(), "these intervals");
}

// While paused: what is held of the column, and its talkers among the held
// packets (worked out again only when the column or the moment changes).
void LumoWindow::ReadoutExtra(int64_t start, int64_t end, std::string* lines) {
    if (!paused_) return;
    int none = 0;
    *lines = HeldNote(start, end, &none);
    if (none) return;
    if (start != readoutStart_ || end != readoutEnd_ || pausedNow_ != readoutNow_) {
        readoutStart_ = start;
        readoutEnd_ = end;
        readoutNow_ = pausedNow_;
        readoutText_.clear();
        int64_t first = 0;
        if (PacketRingFirstTime(&pipeline_.ring, &first)) {
            TalkerIndex held;
            TalkersFromRecent(&pipeline_.recent, first + start, first + end, &held);
            readoutText_ = TalkersReadout(&held, INT64_MIN, INT64_MAX);
        }
    }
    if (!readoutText_.empty()) *lines += (lines->empty() ? "" : "\n") + readoutText_;
}

GraphWindow::SaveWork LumoWindow::PrepareSave(const char* filterText, int64_t start, int64_t end) {
    return [this, filter = std::string(filterText), start, end](const char* out, uint64_t* saved, char* warning,
                                                                char* err) {
        return LivePipelineSavePackets(&pipeline_, start, end, filter.c_str(), out, saved, warning, err);
    };
}

void LumoWindow::OnClose() { redrawTimer_->stop(); }

void LumoWindow::OnDestroy() {
    GraphRowsFree(&exportRows_);
    LiveWndTeardown(&pipeline_);
}
