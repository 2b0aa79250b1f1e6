// SPDX-License-Identifier: GPL-2.0-or-later
// savepackets.h - lumo_offline --save-packets: the records of a stretch of a
// capture file, all or those one filter matches, saved as pcapng
// (pipeline/packetsave.h).
#pragma once

#include "offline/export.h"

// The whole run, with its exit code (0 saved, 2 saved what came before a
// damaged or cut part, 1 nothing saved) and its words on standard error.
int OfflineSaveRun(const OfflineArgs* args);

// lumo_offline --export-talkers: the talkers of each interval (--interval,
// else the sampling interval of the settings) as CSV (pipeline/talkers.h),
// written whole or not at all. Returns the exit code (0 written, 2 written
// for what came before a damaged or cut part, 1 not written) with its words
// on standard error.
int OfflineTalkersRun(const OfflineArgs* args);
