// SPDX-License-Identifier: GPL-2.0-or-later
// The lumo_offline program's command line, run as a user runs it: --help,
// --version, bad arguments, and the export without a display, whose PNG is
// the very picture the window draws for the same file and size; and the
// window's File > Export, which writes what the command line writes.
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graph/drawsurface.h"
#include "graph/drawtext_qt.h"
#include "tools/capgen/capgen.h"
#include "offline/offlinewindow_qt.h"
#include "pipeline/packetstore.h"
#include "platform/platform.h"
#include "qt_test_support.h"
#include "tests/support/offline_support.h"

namespace {

const std::string kProgram = LUMO_BIN_DIR "/lumo_offline";

// Runs lumo_offline with args in a bare environment: no display, data
// folder home. Returns the exit status; stdout and stderr go to out.
int RunProgram(const std::string& home, const std::string& args, std::string* out) {
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LUMO_HOME=" + OfflineShellQuote(home) +
                      " " + OfflineShellQuote(kProgram) + " " + args + " 2>&1";
    return OfflineRunCommand(cmd, out);
}

class OfflineProgramTest : public testing::Test {
protected:
    void SetUp() override {
        dir = OfflineScratchDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        home = dir + "/home";
        std::filesystem::create_directories(home);
    }
    // A made capture of 3000 packets in format, and a set of tcp and udp.
    void MakeCapture(const std::string& name, int format, std::string* file, std::string* fs) {
        CapGenMixedParams p;
        CapGenMixedDefaults(&p);
        p.packets = 3000;
        *file = dir + "/" + name;
        ASSERT_EQ(CapGenMixed(file->c_str(), format, &p), 1);
        *fs = dir + "/set.fs";
        std::ofstream(*fs, std::ios::binary) << "\"tcp\",bps,,\r\n\"udp\",packet,,\r\n";
    }
    // The offline window with the settings of home and the set fs, shown
    // at width x height.
    OfflineWindow* OpenWindow(const std::string& fs, int width, int height) {
        // A window closed before (another test's) told the application to
        // quit, which makes modal loops return at once until an
        // application loop ran.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QApplication::exec();
        setenv("LUMO_HOME", home.c_str(), 1);
        memset(&settings, 0, sizeof settings);
        SettingsLoad(&settings, SettingsLumoOffline);
        DrawSurfaceSetDefaultText(DrawTextQt());
        auto* window = new OfflineWindow(&settings, fs.c_str());
        EXPECT_EQ(window->CreateAndShow(), 1);
        window->resize(width, height);
        EXPECT_TRUE(PumpUntil([&] { return window->SurfaceValid() && window->Surface()->width == width; }, 3000));
        return window;
    }
    std::string dir, home;
    Settings settings;
};

TEST_F(OfflineProgramTest, HelpVersionAndBadArguments) {
    std::string out;
    EXPECT_EQ(RunProgram(home, "--help", &out), 0);
    for (const char* option : {"--filter-set", "--interval", "--export-csv", "--export-png", "--size", "--version"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(RunProgram(home, "--version", &out), 0);
    EXPECT_EQ(out, "lumo_offline 0.24.2009.627\n");
    EXPECT_EQ(RunProgram(home, "--export-csv x.csv", &out), 1);
    EXPECT_NE(out.find("an export needs a capture file"), std::string::npos) << out;
    EXPECT_EQ(RunProgram(home, "--bogus", &out), 1);
    EXPECT_NE(out.find("unknown option --bogus"), std::string::npos) << out;
    EXPECT_EQ(RunProgram(home, "--export-png o.png " + OfflineShellQuote(dir + "/missing.pcap"), &out), 1);
    EXPECT_NE(out.find("Error opening the input file: "), std::string::npos) << out;
    // The filter check of the export refuses a filter before reading.
    std::string bad = dir + "/bad.fs";
    std::ofstream(bad, std::ios::binary) << "\"udp\",bps,,\r\n\"tcp.port ==\",bps,,\r\n";
    std::string file = dir + "/one.pcap";
    CapGenMixedParams p;
    CapGenMixedDefaults(&p);
    p.packets = 10;
    ASSERT_EQ(CapGenMixed(file.c_str(), CapGenPcap, &p), 1);
    EXPECT_EQ(RunProgram(home,
                         "--filter-set " + OfflineShellQuote(bad) + " --export-csv " +
                             OfflineShellQuote(dir + "/o.csv") + " " + OfflineShellQuote(file),
                         &out),
              1);
    EXPECT_NE(out.find("filter 2 is not a valid display filter: tcp.port =="), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_empty(home));
}

TEST_F(OfflineProgramTest, PngWithoutDisplayIsTheWindowsPicture) {
    CapGenMixedParams p;
    CapGenMixedDefaults(&p);
    p.packets = 4000;
    p.gapAt = 2000;
    p.gapNs = 3000000000LL;
    p.bigEvery = 300;
    std::string file = dir + "/mixed.pcapng";
    ASSERT_EQ(CapGenMixed(file.c_str(), CapGenPcapng, &p), 1);
    std::string fs = dir + "/set.fs";
    std::ofstream(fs, std::ios::binary) << "\"tcp\",bps,,\r\n\"udp\",packet,,\r\n\"frame.len > 65535\",pps,,\r\n";

    // The window's picture of the file.
    setenv("LUMO_HOME", home.c_str(), 1);
    Settings settings;
    memset(&settings, 0, sizeof settings);
    SettingsLoad(&settings, SettingsLumoOffline);
    DrawSurfaceSetDefaultText(DrawTextQt());
    ModalWatcher watcher;
    auto* window = new OfflineWindow(&settings, fs.c_str());
    ASSERT_EQ(window->CreateAndShow(), 1);
    window->resize(900, 360);
    ASSERT_TRUE(PumpUntil([&] { return window->SurfaceValid() && window->Surface()->width == 900; }, 3000));
    window->SetCurrentCaptureFile(file.c_str());
    window->SendCommand(CmdReloadCaptureFile);
    const int w = window->Surface()->width, h = window->Surface()->height;
    QImage shown(reinterpret_cast<const uchar*>(window->Surface()->pixels), w, h, w * 4, QImage::Format_RGB32);
    shown = shown.copy();
    window->close();
    delete window;

    std::string png = dir + "/graph.png";
    std::string out;
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(RunProgram(home,
                         "--filter-set " + OfflineShellQuote(fs) + " --export-png " + OfflineShellQuote(png) +
                             " --size " + size + " " + OfflineShellQuote(file),
                         &out),
              0)
        << out;
    QImage saved(QString::fromStdString(png));
    ASSERT_FALSE(saved.isNull());
    ASSERT_EQ(saved.width(), w);
    ASSERT_EQ(saved.height(), h);
    saved = saved.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) differing += (saved.pixel(x, y) & 0xffffff) != (shown.pixel(x, y) & 0xffffff);
    }
    EXPECT_EQ(differing, 0);
    // The picture holds the legend boxes in the filters' colours.
    EXPECT_EQ(saved.pixel(10, 10) & 0xffffff, DefaultFilterColors[0]);
    EXPECT_EQ(saved.pixel(10, 26) & 0xffffff, DefaultFilterColors[1]);

    // Default size, CSV beside it.
    ASSERT_EQ(RunProgram(home,
                         "--filter-set " + OfflineShellQuote(fs) + " --export-png " + OfflineShellQuote(png) +
                             " --export-csv " + OfflineShellQuote(dir + "/o.csv") + " " + OfflineShellQuote(file),
                         &out),
              0)
        << out;
    EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(1280, 480));
    EXPECT_TRUE(std::filesystem::file_size(dir + "/o.csv") > 0);
}

// Fault: the window writes what it shows (zoom, scroll) or its own CSV
// instead of what the command line writes for the file; a failed write must
// say so and leave no file.
TEST_F(OfflineProgramTest, WindowExportsWriteWhatTheCommandLineWrites) {
    std::string file, fs;
    MakeCapture("mixed.pcap", CapGenPcap, &file, &fs);
    ModalWatcher watcher;
    OfflineWindow* window = OpenWindow(fs, 700, 300);
    window->SendCommand(CmdExportPng);  // nothing loaded: no dialog
    ASSERT_EQ(watcher.shown.size(), 1u);
    EXPECT_EQ(watcher.shown[0].text, "Open a capture file first.");
    EXPECT_EQ(watcher.shown[0].icon, QMessageBox::Information);

    window->SetCurrentCaptureFile(file.c_str());
    window->SendCommand(CmdReloadCaptureFile);
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->SurfaceWidget(), &wheel);  // the screen no longer shows the whole file
    watcher.shown.clear();
    watcher.Then(ModalWatcher::ChooseFile(QString::fromStdString(dir + "/window")));  // ".csv" is added
    window->SendCommand(CmdExportCsv);
    watcher.Then(ModalWatcher::ChooseFile(QString::fromStdString(dir + "/window.png")));
    window->SendCommand(CmdExportPng);
    watcher.Then(ModalWatcher::ChooseFile(QString::fromStdString(dir + "/missing/w.csv")));
    window->SendCommand(CmdExportCsv);
    watcher.Then(ModalWatcher::ChooseFile(QString::fromStdString(dir + "/window.svg")));
    window->SendCommand(CmdExportSvg);
    ASSERT_EQ(watcher.shown.size(), 5u);
    EXPECT_EQ(watcher.shown[0].objectName, "exportCsvDialog");
    EXPECT_EQ(watcher.shown[1].objectName, "exportPngDialog");
    EXPECT_EQ(watcher.shown[3].title, "Lumo_offline");
    EXPECT_EQ(watcher.shown[3].icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.shown[3].text.rfind("cannot create " + dir + "/missing/w.csv", 0), 0u) << watcher.shown[3].text;
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
    window->close();
    delete window;

    std::string out;
    ASSERT_EQ(
        RunProgram(home,
                   "--filter-set " + OfflineShellQuote(fs) + " --export-csv " + OfflineShellQuote(dir + "/cli.csv") +
                       " --export-png " + OfflineShellQuote(dir + "/cli.png") + " --export-svg " +
                       OfflineShellQuote(dir + "/cli.svg") + " --export-pdf " + OfflineShellQuote(dir + "/cli.pdf") +
                       " " + OfflineShellQuote(file),
                   &out),
        0)
        << out;
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_GT(bytes(dir + "/cli.csv").size(), 100u);
    EXPECT_TRUE(bytes(dir + "/window.csv") == bytes(dir + "/cli.csv"));
    EXPECT_TRUE(bytes(dir + "/window.png") == bytes(dir + "/cli.png"));
    EXPECT_TRUE(bytes(dir + "/window.svg") == bytes(dir + "/cli.svg"));

    // SVG and PDF keep every text as text (the legend's among them), over
    // the picture the PNG shows
    const std::string svg = bytes(dir + "/cli.svg");
    std::vector<std::string> texts;
    for (size_t at = 0; (at = svg.find("<text", at)) != std::string::npos;) {
        const size_t open = svg.find('>', at) + 1, close = svg.find("</text>", open);
        texts.push_back(svg.substr(open, close - open));
        at = close;
    }
    ASSERT_GT(texts.size(), 10u);
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.find(" : tcp") != std::string::npos; }),
              texts.end());
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.find("packets : udp") != std::string::npos; }),
              texts.end());
    std::string pdfText;
    ASSERT_EQ(OfflineRunCommand("pdftotext " + OfflineShellQuote(dir + "/cli.pdf") + " -", &pdfText), 0)
        << "pdftotext (poppler-utils) is missing";
    for (const std::string& t : texts) EXPECT_NE(pdfText.find(t), std::string::npos) << t;
    QSvgRenderer renderer(QString::fromStdString(dir + "/cli.svg"));
    ASSERT_TRUE(renderer.isValid());
    QImage drawn(1280, 480, QImage::Format_RGB32);
    QPainter painter(&drawn);
    renderer.render(&painter);
    painter.end();
    const QImage png = QImage(QString::fromStdString(dir + "/cli.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(png.size(), drawn.size());
    int differ = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 1280; ++x) differ += (png.pixel(x, y) & 0xffffff) != (drawn.pixel(x, y) & 0xffffff);
    EXPECT_LT(differ, 1280 * 480 / 50);  // the text's anti-aliasing aside, the same picture
}

// The graph's context menu saves the packets of the column under the
// pointer that a filter matches: what tshark selects for the same stretch;
// a file changed since it was read is refused.
TEST_F(OfflineProgramTest, ContextMenuSavesTheColumnsPacketsAsTsharkSelectsThem) {
    std::string file, fs;
    MakeCapture("menu.pcapng", CapGenPcapng, &file, &fs);
    ModalWatcher watcher;
    PlatformSetProgramFolder(LUMO_BIN_DIR);  // where lumo_judge is
    OfflineWindow* window = OpenWindow(fs, 300, 200);
    window->SetCurrentCaptureFile(file.c_str());
    window->SendCommand(CmdReloadCaptureFile);
    window->RedrawNow();
    const GraphView view = *static_cast<const OfflineWindow*>(window)->FrameView();
    const int x = 150;
    const int64_t start = GraphViewColumnStart(&view, view.width - 1 - x);
    // the menu's third entry: the interval's packets that udp matches
    auto choose = [&] {
        QTimer::singleShot(50, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(w);
                if (!menu || menu->objectName() != "graphContextMenu") continue;
                menu->setActiveAction(menu->actions().at(2));
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &enter);
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(x, 100),
                                window->SurfaceWidget()->mapToGlobal(QPoint(x, 100)));
        QApplication::sendEvent(window->SurfaceWidget(), &event);
    };
    const std::string out = dir + "/column.pcapng";
    watcher.shown.clear();  // the reading dialog's
    watcher.Then(ModalWatcher::ChooseFile(QString::fromStdString(out)));
    choose();
    ASSERT_TRUE(PumpUntil([&] { return watcher.shown.size() == 2; }, 30000))
        << watcher.shown.size() << (watcher.shown.empty() ? "" : " " + watcher.shown[0].objectName);
    EXPECT_EQ(watcher.shown[0].objectName, "savePacketsDialog");
    EXPECT_EQ(watcher.shown[1].objectName, "savedBox") << watcher.shown[1].text;
    EXPECT_NE(watcher.shown[1].text.find("saved to " + out), std::string::npos) << watcher.shown[1].text;
    char range[160];
    snprintf(range, sizeof range, "frame.time_relative >= %lld.%06lld && frame.time_relative < %lld.%06lld && udp",
             static_cast<long long>(start / 1000000), static_cast<long long>(start % 1000000),
             static_cast<long long>((start + view.columnTime) / 1000000),
             static_cast<long long>((start + view.columnTime) % 1000000));
    const std::string want = OfflineTsharkPackets(file, range);
    EXPECT_FALSE(want.empty()) << range;
    EXPECT_EQ(OfflineTsharkPackets(out, ""), want);

    // the file changed since it was read: refused, nothing written
    std::ofstream(file, std::ios::binary | std::ios::app) << "x";
    watcher.shown.clear();
    choose();
    ASSERT_TRUE(PumpUntil([&] { return watcher.shown.size() == 1; }, 10000));
    EXPECT_EQ(watcher.shown[0].text.rfind("The capture file has changed since it was read", 0), 0u);
    window->close();
    delete window;
    PlatformSetProgramFolder(nullptr);
}

}  // namespace

int main(int argc, char** argv) { return QtTestMain(argc, argv); }
