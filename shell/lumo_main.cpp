// SPDX-License-Identifier: GPL-2.0-or-later
// lumo_main.cpp - the live grapher's program entry. The window takes no
// arguments (files can be dropped onto it) but --help and --version, which
// are answered without a display; "--headless" runs the grapher without a
// window or display (shell/headless.h).
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "platform/error.h"
#include "platform/debuglog.h"
#include "platform/rights.h"
#include "shell/headless.h"
#include "shell/lumoapp_qt.h"

namespace {

// 1 when the command line asks for the option (before any "--headless"
// options are looked at: the headless parser answers those itself).
int Asked(int argc, char** argv, const char* option, const char* shortOption) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], option) == 0 || (shortOption && strcmp(argv[i], shortOption) == 0)) return 1;
    }
    return 0;
}

const char kUsage[] =
    "usage: lumo                 the live grapher's window\n"
    "       lumo --headless ...  the same without a window (lumo --headless --help)\n"
    "       lumo --help          this text\n"
    "       lumo --version       the version\n"
    "\n"
    "Draws, per sampling interval, how much traffic on one interface matches each of\n"
    "up to 16 Wireshark display filters. Settings and filter sets live in the data\n"
    "folder (~/.config/lumo, or $LUMO_HOME); capturing runs in lumo_capture.\n";

}  // namespace

int main(int argc, char** argv) {
    // Before any thread or child: capture runs in lumo_capture, nothing here
    // needs a capability.
    if (!RightsGiveUp()) {
        fprintf(stderr, "lumo: the capabilities it was started with cannot be given up\n");
        return 1;
    }
    DebugLogInit();
    // Answered before anything graphical, so that they work without a display.
    if (!HeadlessWanted(argc, argv)) {
        if (Asked(argc, argv, "--help", "-h")) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (Asked(argc, argv, "--version", nullptr)) {
            printf("lumo %s\n", LUMO_VERSION_TEXT);
            return 0;
        }
    }
    if (HeadlessWanted(argc, argv)) {
        HeadlessArgs args;
        char err[kErrorLen];
        if (!HeadlessArgsParse(argc, argv, &args, err)) {
            fprintf(stderr, "lumo: %s\n", err);
            return 1;
        }
        return HeadlessRun(&args);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lumo"));
    return LumoRun();
}
