// SPDX-License-Identifier: GPL-2.0-or-later
// mainwnd_test.cpp - the main window's shared logic without a window: legend
// clicks and toggles at the designed coordinates, the double-click decision,
// placement, drops, the checker's library path, the rawshark prerequisite,
// the start-up filter set, and the file dialogs' remembered folders.
#include "shell/mainwnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/filedialogs.h"
#include "support/testdir.h"

namespace {

// The legend the hit tests read, as a renderer left it.
GraphRenderer Legend{};

// A view of n filters whose legend lines sit where the renderer puts them:
// text at (20, 4 + 16 i), here 60 pixels wide and 12 high.
MainWndView ViewWithLegend(int n) {
    MainWndView view;
    MainWndViewInit(&view);
    view.filters.count = n;
    for (int i = 0; i < n; ++i) Legend.legendRects[i] = {20, 4 + 16 * i, 80, 16 + 16 * i};
    return view;
}

TEST(MainWndLegend, ClickTogglesCellsOnlyInsideTheStripAndBelowTheCount) {
    MainWndView view = ViewWithLegend(3);

    MainWndLeftButtonDown(&view, &Legend, 3, 20);  // x < 4: nothing
    for (int i = 0; i < FilterSetMax; ++i) EXPECT_EQ(view.filterVisible[i], 1);

    MainWndLeftButtonDown(&view, &Legend, 4, 16);  // cell 1, left edge
    EXPECT_EQ(view.filterVisible[1], 0);
    MainWndLeftButtonDown(&view, &Legend, 19, 31);  // cell 1, last pixel
    EXPECT_EQ(view.filterVisible[1], 1);
    MainWndLeftButtonDown(&view, &Legend, 20, 20);  // x = 20 is past the strip (and left of nothing)
    EXPECT_EQ(view.filterVisible[1], 1);
    MainWndLeftButtonDown(&view, &Legend, 10, 0);  // cell 0, top row
    EXPECT_EQ(view.filterVisible[0], 0);
    MainWndLeftButtonDown(&view, &Legend, 10, 3 * 16 + 5);  // cell 3: no filter 3
    EXPECT_EQ(view.filterVisible[3], 1);
    EXPECT_EQ(view.selectedFilter, -1);
}

TEST(MainWndLegend, ClickSelectsByRectangleWithoutLeftEdgeAndLaterMatchWins) {
    MainWndView view = ViewWithLegend(3);
    MainWndLeftButtonDown(&view, &Legend, 50, 4 + 16 * 2);  // top edge of line 2
    EXPECT_EQ(view.selectedFilter, 2);
    MainWndLeftButtonDown(&view, &Legend, 80, 16);  // right and bottom edges of line 0 are inside
    EXPECT_EQ(view.selectedFilter, 0);
    MainWndLeftButtonDown(&view, &Legend, 81, 16);  // one past the right edge
    EXPECT_EQ(view.selectedFilter, -1);

    // inside the toggle strip and within line 1's rows: toggles and selects
    MainWndLeftButtonDown(&view, &Legend, 8, 22);
    EXPECT_EQ(view.selectedFilter, 1);
    EXPECT_EQ(view.filterVisible[1], 0);

    // overlapping rectangles: the later filter wins
    Legend.legendRects[2] = {20, 0, 200, 100};
    MainWndLeftButtonDown(&view, &Legend, 50, 10);
    EXPECT_EQ(view.selectedFilter, 2);
    // a click elsewhere clears the selection
    MainWndLeftButtonDown(&view, &Legend, 300, 200);
    EXPECT_EQ(view.selectedFilter, -1);

    MainWndViewReset(&view);
    EXPECT_EQ(view.filterVisible[1], 1);
}

TEST(MainWndLegend, DoubleClickOpensEditorOnlyOffTheLegend) {
    MainWndView view = ViewWithLegend(2);
    EXPECT_TRUE(MainWndLegendHit(&view, &Legend, 30, 8));   // legend line 0
    EXPECT_TRUE(MainWndLegendHit(&view, &Legend, 6, 20));   // toggle cell 1
    EXPECT_FALSE(MainWndLegendHit(&view, &Legend, 6, 40));  // toggle cell 2: no filter 2
    EXPECT_FALSE(MainWndLegendHit(&view, &Legend, 150, 100));
    EXPECT_FALSE(MainWndLegendHit(&view, &Legend, 2, 8));  // left of the strip
    MainWndView empty = ViewWithLegend(0);
    EXPECT_FALSE(MainWndLegendHit(&empty, &Legend, 30, 8));
}

TEST(MainWndPlacementRule, SavedRectangleOnlyWhenLargeEnoughAndOnAMonitor) {
    const MonitorRect monitors[2] = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
    Settings s;
    memset(&s, 0, sizeof s);
    int x, y, w, h;
    // a first run: a size that shows the graph, fitted to the screen it opens on
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, &monitors[0], &x, &y, &w, &h), 0);
    EXPECT_EQ(w, 1152);
    EXPECT_EQ(h, 648);
    const MonitorRect small = {0, 0, 800, 480}, large = {0, 0, 3840, 2160};
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, &small, &x, &y, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, &large, &x, &y, &w, &h), 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);

    s.positionX = 2000, s.positionY = 100, s.sizeX = 640, s.sizeY = 480;
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, nullptr, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 2000);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(MainWndPlacement(&s, monitors, 1, nullptr, &x, &y, &w, &h), 0);  // that monitor is gone
    EXPECT_EQ(w, 640);

    s.positionX = 10, s.sizeX = 10;
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, nullptr, &x, &y, &w, &h), 0);
    s.sizeX = 11, s.sizeY = 10;
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, nullptr, &x, &y, &w, &h), 0);
    s.sizeY = 11;
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, nullptr, &x, &y, &w, &h), 1);
    s.positionX = -500, s.sizeX = 400;  // wholly left of the leftmost monitor
    EXPECT_EQ(MainWndPlacement(&s, monitors, 2, nullptr, &x, &y, &w, &h), 0);
}

TEST(MainWndFiles, DropKindsAndLibraryPath) {
    EXPECT_EQ(MainWndDropKind("/tmp/a.fs"), DropFilterSet);
    EXPECT_EQ(MainWndDropKind("/tmp/A.FS"), DropFilterSet);
    EXPECT_EQ(MainWndDropKind("/tmp/b.PCAP"), DropCaptureFile);
    EXPECT_EQ(MainWndDropKind("/tmp/b.pcapng"), DropCaptureFile);
    EXPECT_EQ(MainWndDropKind("/tmp/b.cap"), DropCaptureFile);
    EXPECT_EQ(MainWndDropKind("/tmp/b.pcapng.gz"), DropCaptureFile);
    EXPECT_EQ(MainWndDropKind("/tmp/set.fs.txt"), DropOther);
    EXPECT_EQ(MainWndDropKind("/tmp/noextension"), DropOther);
    EXPECT_EQ(MainWndDropKind("/tmp/dir.fs/file"), DropOther);

    char out[kPathMax];
    ASSERT_EQ(MainWndLibraryPath("/usr/bin/rawshark", out, sizeof out), 1);
    EXPECT_STREQ(out, "/usr/bin/libwireshark.so");
    ASSERT_EQ(MainWndLibraryPath("/rawshark", out, sizeof out), 1);
    EXPECT_STREQ(out, "/libwireshark.so");
    EXPECT_EQ(MainWndLibraryPath("rawshark", out, sizeof out), 0);
    EXPECT_EQ(MainWndLibraryPath("", out, sizeof out), 0);
    char small[12];
    EXPECT_EQ(MainWndLibraryPath("/usr/bin/rawshark", small, sizeof small), 0);
}

class MainWndDataTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = TestDirNew();
        setenv("LUMO_HOME", dir_.c_str(), 1);
        memset(&settings_, 0, sizeof settings_);
        FileDialogForgetAll();
    }
    void TearDown() override {
        unsetenv("LUMO_HOME");
        FileDialogForgetAll();
    }
    std::string dir_;
    Settings settings_;
};

TEST_F(MainWndDataTest, RawsharkPrerequisiteNeedsAnExistingFile) {
    EXPECT_FALSE(MainWndRawsharkPathUsable(&settings_));
    strcpy(settings_.rawshark.rawsharkPath, (dir_ + "/rawshark").c_str());
    EXPECT_FALSE(MainWndRawsharkPathUsable(&settings_));
    ASSERT_TRUE(TestFileWrite(dir_ + "/rawshark", "#!/bin/sh\n"));
    EXPECT_TRUE(MainWndRawsharkPathUsable(&settings_));
}

TEST_F(MainWndDataTest, StartupFilterSetLoadsOnlyWithARawsharkPathAndRoundTrips) {
    const std::string startup = dir_ + "/startupfilterset.fs";
    ASSERT_TRUE(TestFileWrite(startup, "\"tcp\",bps,0,0x00ff00\r\n\"udp\",packet,0,0xff0000\r\n"));
    MainWndView view;
    MainWndViewInit(&view);
    view.filters.count = 5;

    EXPECT_EQ(MainWndLoadStartupFilterSet(&view, &settings_, "startupfilterset.fs", nullptr), 0);
    EXPECT_EQ(view.filters.count, 0);

    strcpy(settings_.rawshark.rawsharkPath, "/usr/bin/rawshark");
    EXPECT_EQ(MainWndLoadStartupFilterSet(&view, &settings_, "startupfilterset.fs", nullptr), 1);
    ASSERT_EQ(view.filters.count, 2);
    EXPECT_EQ(view.filters.entries[1].unit, UnitPacket);

    // the set at exit, in list order, replaces the file
    strcpy(view.filters.entries[0].filterText, "arp");
    ASSERT_TRUE(MainWndSaveStartupFilterSet(&view, "startupfilterset.fs"));
    MainWndView again;
    MainWndViewInit(&again);
    ASSERT_EQ(MainWndLoadFilterSet(&again, startup.c_str(), nullptr), 2);
    EXPECT_STREQ(again.filters.entries[0].filterText, "arp");
    EXPECT_STREQ(again.filters.entries[1].filterText, "udp");

    // A file that cannot be read, or holds no filter set, leaves the set and
    // the display state as they were (fault: a garbage file replaced the
    // filters with none, and Exit saved that as the start-up set).
    again.filterVisible[0] = 0;
    again.selectedFilter = 1;
    ASSERT_TRUE(TestFileWrite(dir_ + "/garbage.fs", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    FilterSetReport report;
    EXPECT_EQ(MainWndLoadFilterSet(&again, (dir_ + "/missing.fs").c_str(), &report), -1);
    EXPECT_EQ(MainWndLoadFilterSet(&again, (dir_ + "/garbage.fs").c_str(), &report), -1);
    EXPECT_EQ(report.unusable, 1);
    EXPECT_EQ(again.filters.count, 2);
    EXPECT_EQ(again.filterVisible[0], 0);
    EXPECT_EQ(again.selectedFilter, 1);
    // As the start-up set: the run starts empty and does not own the file.
    ASSERT_TRUE(TestFileWrite(startup, TestFileRead(dir_ + "/garbage.fs")));
    EXPECT_EQ(MainWndLoadStartupFilterSet(&view, &settings_, "startupfilterset.fs", &report), 0);
    EXPECT_EQ(view.filters.count, 0);
    // No start-up set yet (the first run): empty, and owned.
    ASSERT_EQ(remove(startup.c_str()), 0);
    EXPECT_EQ(MainWndLoadStartupFilterSet(&view, &settings_, "startupfilterset.fs", &report), 1);
}

TEST_F(MainWndDataTest, FileDialogsRememberFoldersPerKind) {
    EXPECT_EQ(std::string(FileDialogInitialFolder(FolderFilterSet)), dir_);
    EXPECT_EQ(std::string(FileDialogInitialFolder(FolderDump)), dir_);

    FileDialogRemember(FolderFilterSet, "/srv/sets/web.fs");
    EXPECT_STREQ(FileDialogInitialFolder(FolderFilterSet), "/srv/sets");  // load and save share it
    EXPECT_EQ(std::string(FileDialogInitialFolder(FolderDump)), dir_);    // the dump keeps its own

    FileDialogRemember(FolderDump, "/x.pcap");
    EXPECT_STREQ(FileDialogInitialFolder(FolderDump), "/");
    FileDialogRemember(FolderDump, "relative.pcap");  // no folder: back to the data folder
    EXPECT_EQ(std::string(FileDialogInitialFolder(FolderDump)), dir_);

    EXPECT_TRUE(FileDialogIsRawshark("/usr/bin/rawshark"));
    EXPECT_TRUE(FileDialogIsRawshark("/opt/ws/RawShark"));
    EXPECT_FALSE(FileDialogIsRawshark("/usr/bin/tshark"));
    EXPECT_FALSE(FileDialogIsRawshark("/usr/bin/rawshark.sh"));
    EXPECT_FALSE(FileDialogIsRawshark("/usr/bin/rawshark/"));

    char folder[kPathMax];
    FileDialogRawsharkFolder("", folder, sizeof folder);
    EXPECT_STREQ(folder, "/usr/bin");
    FileDialogRawsharkFolder("/opt/wireshark/bin/rawshark", folder, sizeof folder);
    EXPECT_STREQ(folder, "/opt/wireshark/bin");
}

}  // namespace
