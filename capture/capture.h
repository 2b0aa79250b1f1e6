// SPDX-License-Identifier: GPL-2.0-or-later
// capture.h - the source module "capture": interface discovery, the live
// capture with its capture filter, and the traffic dump file.
//
// lumo holds no capture right. Whatever needs one runs in the capture
// helper lumo_capture (tools/capture/lumo_capture.cpp) from the program
// folder, the one program given the rights: it lists the interfaces, opens
// one, gives up every right, sets the capture filter and streams what it
// captures as pcap records, with the library's counters once a second.
//
// A Capture is a record its owner makes (lumo's live pipeline) and passes
// to every call. Its thread reads the helper's stream; every packet goes to
// the owner's packet callback while the handler switch is on, and to the
// dump file while one is open (whatever the switch says). What the
// helper's counters say is newly dropped goes to the drops callback (while
// the switch is on).
//
// Guards (the only locks of the module): the handler switch waits for a
// handler call in progress; the dump has its own (capture/dumpfile.h).
#pragma once

#include <cstdint>

#include "capture/interfaceinfo.h"
#include "platform/error.h"
#include "pipeline/record.h"
#include "capture/captureblock.h"

// ---------------------------------------------------------------- discovery
// UI thread.

// The capture helper's file name in the program folder.
extern const char kCaptureHelperName[];

// Lists the library's devices through the helper: fills table[0..max-1]
// (link type probed by an open, 0 when that failed; IPv4 address and
// netmask of the first address entry that is not link-layer, name and
// description cut to 255 characters), logs each device. Returns the number
// of devices listed (may exceed max), or -1 with the reason in err when the
// helper or the library fails. A hook set by CaptureSetInterfaceListHook
// answers instead.
int CaptureGetInterfaceList(int max, InterfaceInfo* table, char* err);

// Tests only: makes CaptureGetInterfaceList return hook(max, table) (for
// example 0 for "no interface", -1 for a library failure); nullptr restores
// the library's list. Call while no other thread lists interfaces.
using CaptureInterfaceListFn = int (*)(int max, InterfaceInfo* table);
void CaptureSetInterfaceListHook(CaptureInterfaceListFn hook);

// 1 when filter compiles for interface name, 0 when it does not, -1 when the
// interface cannot be opened (or the helper cannot run). The helper opens
// and closes the device.
int CaptureTestFilter(const char* name, const char* filter);

// The snap length rule shared by the capture and the dump header:
// limitBytes when enableLimitBytes is on, else 65535. Any thread.
int CaptureSnapLength(const CaptureBlock* block);

// ---------------------------------------------------------------- capture
// The owner's thread, but for the callbacks.

// Where the packets go: called on the capture thread while the handler
// switch is on. drops may be null.
struct CaptureCallbacks {
    void* context;
    // One packet: its record header and its captured bytes.
    void (*packet)(void* context, const PacketRecordHeader* header, const uint8_t* data);
    // Packets the kernel's buffer or the interface dropped since the last call.
    void (*drops)(void* context, uint64_t kernel, uint64_t iface);
    // The capture ended without CaptureStopThread (the interface went away,
    // the helper was killed): why, as a sentence's tail. Called once, last,
    // whatever the switch says. May be null.
    void (*ended)(void* context, const char* why);
};

struct Capture;

// A capture with no thread, the switch off and no dump; null when out of
// memory.
Capture* CaptureNew();

// Switches off, stops the capture, closes the dump and frees the record.
// Harmless on null.
void CaptureFree(Capture* capture);

// Starts the helper on the capture block (the interface, snap length,
// promiscuous switch, read time-out, capture filter with the interface's
// netmask) and waits until it has opened the interface (at most 10 s), then
// starts the thread that hands packets to callbacks. Returns 1 when the
// capture runs, 0 with the reason in err: the helper is missing or cannot
// run, it has no right to capture (the text names the setcap line), the
// interface is missing, the capture filter does not compile, a capture
// runs already, the thread could not be started.
int CaptureStartThread(Capture* capture, const CaptureBlock* block, const CaptureCallbacks* callbacks, char* err);

// Asks the helper to end (SIGTERM) and waits for the thread, which hands
// on every packet the helper still held (at most 3000 ms, then the helper
// is killed). Returns 1 when it ended in time or none ran, 0 when it had to
// be killed. Also lets go of a capture that ended by itself.
int CaptureStopThread(Capture* capture);

// Switches handing packets to the callbacks on or off. Switching off
// returns only after a handler call in progress has finished, so what the
// callbacks feed may be torn down right after.
void CapturePacketHandlerControl(Capture* capture, int on);

// The data-link value of the running capture, or -1 when no capture is open.
// Any thread.
int CaptureLinkType(const Capture* capture);

// The library's counters (pcap_stats) of the last capture that ended, as
// the helper said them just before it closed the interface. Returns 1 and
// fills the non-null outputs, or 0 when no capture has ended with counters
// since the last CaptureStartThread.
int CaptureLastStats(const Capture* capture, uint64_t* received, uint64_t* dropped);

// The process id of the running helper, 0 when none runs.
int CaptureProcessId(const Capture* capture);

// How far the capture is handed on: every packet captured before the time
// returned (microseconds since 1970) has been handed to the packet
// callback, so none of them can still come. The helper says it about ten
// times a second; a packet can take two read time-outs to reach it. INT64_MAX
// while no capture runs (none started, or it ended: all is handed on).
// Any thread.
int64_t CaptureHandedThrough(const Capture* capture);

// ---------------------------------------------------------------- dump file

// Creates the dump file and writes its pcap header (snap length rule of the
// block, link type of the running capture); only then does the capture
// thread see it. A dump still open is closed first. Returns 1 with err
// emptied, or 0 with the reason in err: "do not capture yet." (no file is
// created), or why the file cannot be created or written.
int CaptureFileStart(Capture* capture, const char* path, const CaptureBlock* block, char* err);

// Closes the dump file if one is open, writing its buffered records. Any
// thread.
void CaptureFileStop(Capture* capture);

// Non-zero when, since the last CaptureFileStart, the dump ended by itself
// because a record could not be written (DumpFileFailed); copies the reason
// into err (nullptr allowed). The main window polls it; never blocks on the
// dump.
int CaptureFileFailed(const Capture* capture, char* err);

// Records the capture thread has handed to the dump (buffered or written)
// since the last CaptureFileStart. Any thread.
uint64_t CaptureFileRecords(const Capture* capture);
