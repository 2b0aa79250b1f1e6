// SPDX-License-Identifier: GPL-2.0-or-later
// offlineapp_qt.cpp - start-up, event loop and shutdown of lumo_offline.
#include "offline/offlineapp_qt.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "graph/drawsurface.h"
#include "graph/drawtext_qt.h"
#include "offline/offlinewindow_qt.h"
#include "platform/debuglog.h"
#include "shell/settings.h"

// The running window, for tests; null outside LumoOfflineRun.
static OfflineWindow* OfflineWindowInstance = nullptr;

OfflineWindow* LumoOfflineMainWindow() { return OfflineWindowInstance; }

int LumoOfflineRun(const OfflineArgs* args) {
    Settings settings;
    memset(&settings, 0, sizeof settings);
    SettingsLoad(&settings, SettingsLumoOffline);
    // --one-pass / --per-filter hold for this run only: the file keeps its
    // value unless the user changes the mode in Capture Options.
    const int32_t savedOnePass = settings.rawshark.onePass;
    const int32_t savedJudges = settings.rawshark.judges;
    const int overridden = args && args->onePass >= 0;
    const int judgesGiven = args && args->judges >= 0;
    if (overridden) settings.rawshark.onePass = args->onePass;
    if (judgesGiven) settings.rawshark.judges = args->judges;
    DebugLog("%s(%d),Lumo_offline (%s) start", __FILE__, __LINE__, LUMO_VERSION_TEXT);
    DrawSurfaceSetDefaultText(DrawTextQt());

    QApplication::setQuitOnLastWindowClosed(false);
    auto* window = new OfflineWindow(&settings, args ? args->filterSet : nullptr);
    OfflineWindowInstance = window;
    // Creation cannot fail here; the check keeps the shared window's contract.
    if (!window->CreateAndShow()) {
        DEBUG_LOG("err,the main window was not created");
        OfflineWindowInstance = nullptr;
        delete window;
        return 0;
    }
    if (args && args->capture[0]) {
        window->SetCurrentCaptureFile(args->capture);
        window->PostCommand(CmdReloadCaptureFile);
    }
    const int code = QApplication::exec();
    OfflineWindowInstance = nullptr;
    delete window;
    if (overridden && settings.rawshark.onePass == args->onePass) settings.rawshark.onePass = savedOnePass;
    if (judgesGiven && settings.rawshark.judges == args->judges) settings.rawshark.judges = savedJudges;
    SettingsSave(&settings, SettingsLumoOffline);
    DebugLog("%s(%d),Lumo_offline exit", __FILE__, __LINE__);
    return code;
}
