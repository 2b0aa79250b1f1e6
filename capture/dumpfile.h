// SPDX-License-Identifier: GPL-2.0-or-later
// dumpfile.h - the traffic dump file: every captured packet appended to a
// classic pcap file while a dump runs.
//
// The file holds whole records only: records are buffered whole, and after
// a short write (a full disk, a file size limit) the file is cut back to
// the end of its last whole record and the dump ends by itself, so a
// reader never meets a partial record.
//
// A DumpFile is a record its owner makes (the capture) and passes to every
// call. The owner's thread starts and stops a dump; the packet source
// appends. The append, the publication of a new dump (after its header is
// on disk) and the close exclude each other under the record's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pipeline/record.h"
#include "platform/error.h"

constexpr int kDumpBufferSize = 1 << 16;

struct DumpFile {
    std::mutex lock;
    std::atomic<int> open{0};    // written under lock; read early without it
    int fd = -1;                 // under lock
    int fill = 0;                // bytes held in buffer, whole records
    int64_t committed = 0;       // file length that ends at a whole record
    std::atomic<int> failed{0};  // release after failText is written
    char failText[kErrorLen] = "";
    std::atomic<uint64_t> records{0};  // appended since the start
    uint8_t buffer[kDumpBufferSize];
};

// Creates the file at path and writes its pcap header (snapLength and
// linkType); only then does the packet source see it. A dump still open is
// closed first. Returns 1 with err emptied, or 0 with the reason ("cannot
// create PATH: REASON", "the dump file cannot be written: REASON") in err.
int DumpFileStart(DumpFile* dump, const char* path, int snapLength, int linkType, char* err);

// Appends one record while a dump runs; on a failed write the dump ends by
// itself (DumpFileFailed says why). The packet source's thread.
void DumpFileAppend(DumpFile* dump, const PacketRecordHeader* header, const uint8_t* data);

// Closes the dump if one is open, writing its buffered records. Any thread.
void DumpFileStop(DumpFile* dump);

// 1 while a dump runs.
int DumpFileOpen(const DumpFile* dump);

// Non-zero when, since the last DumpFileStart, the dump ended by itself
// because a record could not be written, or its last records could not be
// written at the close; the file then holds the header and every whole
// record that reached the disk, and nothing after them. Copies the reason
// into err (emptied when the dump has not failed; nullptr allowed). Never
// blocks on the dump.
int DumpFileFailed(const DumpFile* dump, char* err);

// Records appended (buffered or written) since the last DumpFileStart.
uint64_t DumpFileRecords(const DumpFile* dump);
