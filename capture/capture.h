// SPDX-License-Identifier: GPL-2.0-or-later
// capture.h - the source module "capture": interface discovery, the live
// capture thread with its capture filter, and the traffic dump file.
//
// A Capture is a record its owner makes (lumo's live pipeline) and passes
// to every call. Its thread runs the library's capture loop; every packet
// goes to the owner's packet callback while the handler switch is on, and
// to the dump file while one is open (whatever the switch says). Once a
// second the thread reads the library's drop counters and hands what is new
// to the drops callback (while the switch is on).
//
// Guards (the only locks of the module): the handler switch waits for a
// handler call in progress; the capture handle is published and withdrawn
// under a lock that the stop's break-loop request takes too; the dump has
// its own (capture/dumpfile.h).
#pragma once

#include <cstdint>

#include "capture/interfaceinfo.h"
#include "platform/error.h"
#include "pipeline/record.h"
#include "capture/captureblock.h"
#include "capture/pcaprecord.h"

struct pcap_pkthdr;

// ---------------------------------------------------------------- discovery
// UI thread.

// Lists the library's devices: fills table[0..max-1] (link type probed by an
// open, IPv4 address and netmask of the first address entry that is not
// link-layer, name and description cut to 255 characters), logs each device.
// Returns the number of devices listed (may exceed max), or -1 with the
// reason in err when the library fails. A hook set by
// CaptureSetInterfaceListHook answers instead.
int CaptureGetInterfaceList(int max, InterfaceInfo* table, char* err);

// Tests only: makes CaptureGetInterfaceList return hook(max, table) (for
// example 0 for "no interface", -1 for a library failure); nullptr restores
// the library's list. Call while no other thread lists interfaces.
using CaptureInterfaceListFn = int (*)(int max, InterfaceInfo* table);
void CaptureSetInterfaceListHook(CaptureInterfaceListFn hook);

// Opens and closes interface name as the capture thread will. Returns 1
// when it can capture there; else 0 with the library's reason in err and
// *denied 1 when the reason is a missing right (root, or the capabilities
// cap_net_raw and cap_net_admin). Any thread.
int CaptureProbe(const char* name, int* denied, char* err);

// 1 when filter compiles for interface name, 0 when it does not, -1 when the
// interface cannot be opened. Opens and closes the device.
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
};

struct Capture;

// A capture with no thread, the switch off and no dump; null when out of
// memory.
Capture* CaptureNew();

// Switches off, stops the thread (waiting for one whose stop timed out),
// closes the dump and frees the record. Harmless on null.
void CaptureFree(Capture* capture);

// Starts the capture thread on a copy of the capture block (the caller's
// block need not outlive the call), handing packets to callbacks. Returns 1
// when the thread runs, 0 with the reason in err when it could not be
// started: thread creation failed, a capture thread is already running, or
// an earlier thread whose stop timed out has not ended yet. A thread that
// cannot open its interface ends at once (the log says why).
int CaptureStartThread(Capture* capture, const CaptureBlock* block, const CaptureCallbacks* callbacks, char* err);

// Breaks the capture loop and waits for the thread (at most 3000 ms). A
// thread that has not opened its interface yet is told not to. Returns 1
// when it has ended or none ran, 0 on a time-out (the thread is then
// reaped by a later CaptureStartThread, or by CaptureFree).
int CaptureStopThread(Capture* capture);

// Switches handing packets to the callbacks on or off. Switching off
// returns only after a handler call in progress has finished, so what the
// callbacks feed may be torn down right after.
void CapturePacketHandlerControl(Capture* capture, int on);

// The data-link value of the running capture, or -1 when no capture is open.
// Any thread.
int CaptureLinkType(const Capture* capture);

// The library's counters (pcap_stats) of the last capture that ended, taken
// by the capture thread just before it closed the interface. Returns 1 and
// fills the non-null outputs, or 0 when no capture has ended with counters
// since the last CaptureStartThread.
int CaptureLastStats(const Capture* capture, uint64_t* received, uint64_t* dropped);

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
