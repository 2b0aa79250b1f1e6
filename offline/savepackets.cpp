// SPDX-License-Identifier: GPL-2.0-or-later
// savepackets.cpp - lumo_offline --save-packets.
#include "offline/savepackets.h"

#include <cinttypes>
#include <cstdio>

#include "pipeline/packetsave.h"
#include "pipeline/talkers.h"
#include "platform/error.h"

int OfflineSaveRun(const OfflineArgs* args) {
    static Settings settings;
    SettingsLoad(&settings, SettingsLumoOffline);
    static FilterEntry entries[FilterSetMax];
    int count = 0;
    char error[kErrorLen];
    if (args->match && !OfflineLoadFilterSet(args, &settings, entries, &count, error)) {
        fprintf(stderr, "lumo_offline: %s\n", error);
        return 1;
    }
    if (args->match > count) {
        fprintf(stderr, "lumo_offline: --match %d: the filter set holds %d filter%s\n", args->match, count,
                count == 1 ? "" : "s");
        return 1;
    }
    const char* filter = args->match ? entries[args->match - 1].filterText : "";
    uint64_t saved = 0;
    char warning[kErrorLen];
    if (!PacketSaveRange(args->capture, filter, args->fromNs, args->toNs, args->savePath, &saved, warning, error)) {
        fprintf(stderr, "lumo_offline: %s\n", error);
        return 1;
    }
    fprintf(stderr, "lumo_offline: %" PRIu64 " packet%s saved to %s\n", saved, saved == 1 ? "" : "s", args->savePath);
    if (warning[0]) {
        fprintf(stderr, "lumo_offline: %s\n", warning);
        return 2;
    }
    return 0;
}

int OfflineTalkersRun(const OfflineArgs* args) {
    static Settings settings;
    SettingsLoad(&settings, SettingsLumoOffline);
    const int64_t interval = args->interval ? args->interval : settings.samplingInterval;
    TalkerIndex index;
    char error[kErrorLen];
    char warning[kErrorLen];
    if (!TalkersReadFile(args->capture, &index, nullptr, warning, error)) {
        fprintf(stderr, "lumo_offline: %s\n", error);
        return 1;
    }
    AtomicFile file;
    FILE* out = FileAtomicOpen(&file, args->talkersPath, error);
    if (!out) {
        fprintf(stderr, "lumo_offline: cannot create %s: %s\n", args->talkersPath, error);
        return 1;
    }
    const int ok = TalkersWriteCsv(&index, interval, out);
    if (!FileAtomicClose(&file, ok, error) || !ok) {
        fprintf(stderr, "lumo_offline: cannot write %s: %s\n", args->talkersPath, ok ? error : "write failed");
        return 1;
    }
    if (warning[0]) {
        fprintf(stderr, "lumo_offline: %s\n", warning);
        return 2;
    }
    return 0;
}
