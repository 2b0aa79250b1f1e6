// SPDX-License-Identifier: GPL-2.0-or-later
// dumpfile.cpp - the buffered dump of whole records.
#include "capture/dumpfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/debuglog.h"

namespace {

// Writes all n bytes unless the file refuses; returns the bytes written,
// with the reason of a refusal in *error (ENOSPC for a write of nothing).
size_t WriteAll(int fd, const void* data, size_t n, int* error) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t r = write(fd, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            *error = r < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(r);
    }
    return done;
}

// The end of the last whole record among the first `written` bytes of a
// run of whole records.
int LastRecordBoundary(const uint8_t* records, int fill, size_t written) {
    int end = 0;
    while (end + static_cast<int>(sizeof(PacketRecordHeader)) <= fill) {
        PacketRecordHeader header;
        memcpy(&header, records + end, sizeof header);
        size_t next = static_cast<size_t>(end) + sizeof header + header.incl_len;
        if (next > written) break;
        end = static_cast<int>(next);
    }
    return end;
}

// Cuts the file back to its committed length, the end of its last whole
// record, so that a reader never meets a partial record. Lock held.
void CutToCommitted(DumpFile* dump) {
    if (ftruncate(dump->fd, dump->committed) != 0) DEBUG_LOG("err,ftruncate: errno=%d", errno);
}

// Writes the buffered records. On a short write keeps the whole records
// that reached the file and cuts the rest. Returns 0, or the errno of the
// short write. Lock held.
int Flush(DumpFile* dump) {
    if (dump->fill == 0) return 0;
    int error = 0;
    size_t written = WriteAll(dump->fd, dump->buffer, static_cast<size_t>(dump->fill), &error);
    if (written == static_cast<size_t>(dump->fill)) {
        dump->committed += dump->fill;
        dump->fill = 0;
        return 0;
    }
    dump->committed += LastRecordBoundary(dump->buffer, dump->fill, written);
    dump->fill = 0;
    CutToCommitted(dump);
    return error;
}

// Records the failure for DumpFileFailed. Lock held.
void MarkFailed(DumpFile* dump, int error) {
    DEBUG_LOG("err,write: %s; the dump ends", strerror(error));
    snprintf(dump->failText, sizeof dump->failText,
             "The dump file could not be written (%s); it holds every whole packet written before.", strerror(error));
    dump->failed.store(1, std::memory_order_release);
}

// Closes the open dump after writing what its buffer holds. Lock held.
void CloseLocked(DumpFile* dump) {
    int error = Flush(dump);
    if (error) MarkFailed(dump, error);
    close(dump->fd);
    dump->fd = -1;
    dump->open.store(0, std::memory_order_relaxed);
}

}  // namespace

int DumpFileStart(DumpFile* dump, const char* path, int snapLength, int linkType, char* err) {
    ErrorClear(err);
    if (dump->open.load(std::memory_order_relaxed)) DumpFileStop(dump);
    int fd = open(path ? path : "", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ErrorSet(err, "cannot create %s: %s", path ? path : "", strerror(errno));
        DEBUG_LOG("err,open(%s): errno=%d", path ? path : "", errno);
        return 0;
    }
    struct {
        uint32_t magic;
        uint16_t versionMajor, versionMinor;
        int32_t thiszone;
        uint32_t sigfigs;
        uint32_t snaplen;
        uint32_t linktype;
    } header = {0xA1B2C3D4, 2, 4, 0, 0, static_cast<uint32_t>(snapLength), static_cast<uint32_t>(linkType)};
    static_assert(sizeof header == 24, "pcap file header is 24 bytes");
    int error = 0;
    if (WriteAll(fd, &header, sizeof header, &error) != sizeof header) {
        ErrorSet(err, "the dump file cannot be written: %s", strerror(error));
        DEBUG_LOG("err,write(%s): %s", path, strerror(error));
        close(fd);  // the file keeps what was written
        return 0;
    }
    {
        // Only now may the packet source append: the header is in the file.
        std::lock_guard<std::mutex> hold(dump->lock);
        dump->fd = fd;
        dump->fill = 0;
        dump->committed = static_cast<int64_t>(sizeof header);
        dump->failText[0] = '\0';
        dump->failed.store(0, std::memory_order_relaxed);
        dump->records.store(0, std::memory_order_relaxed);
        dump->open.store(1, std::memory_order_relaxed);
    }
    DEBUG_LOG("info,%s", path);
    return 1;
}

void DumpFileAppend(DumpFile* dump, const PacketRecordHeader* header, const uint8_t* data) {
    if (!dump->open.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> hold(dump->lock);
    if (!dump->open.load(std::memory_order_relaxed)) return;
    size_t size = sizeof *header + header->incl_len;
    int error = 0;
    if (static_cast<size_t>(dump->fill) + size > sizeof dump->buffer) error = Flush(dump);
    if (!error && size > sizeof dump->buffer) {
        // Larger than the buffer: straight to the file, cut back if short.
        if (WriteAll(dump->fd, header, sizeof *header, &error) == sizeof *header &&
            WriteAll(dump->fd, data, header->incl_len, &error) == header->incl_len) {
            dump->committed += static_cast<int64_t>(size);
        } else {
            CutToCommitted(dump);
        }
    } else if (!error) {
        memcpy(dump->buffer + dump->fill, header, sizeof *header);
        memcpy(dump->buffer + dump->fill + sizeof *header, data, header->incl_len);
        dump->fill += static_cast<int>(size);
    }
    if (!error) {
        dump->records.store(dump->records.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return;
    }
    MarkFailed(dump, error);
    CloseLocked(dump);
}

void DumpFileStop(DumpFile* dump) {
    std::lock_guard<std::mutex> hold(dump->lock);
    if (!dump->open.load(std::memory_order_relaxed)) return;
    CloseLocked(dump);
    DEBUG_LOG("info,dump closed");
}

int DumpFileOpen(const DumpFile* dump) { return dump->open.load(std::memory_order_relaxed); }

int DumpFileFailed(const DumpFile* dump, char* err) {
    // The text is written before the flag and stays until the next start,
    // which runs on the owner's thread as this does; no lock, so a slow disk
    // never stalls the caller.
    int failed = dump->failed.load(std::memory_order_acquire);
    ErrorSet(err, "%s", failed ? dump->failText : "");
    return failed;
}

uint64_t DumpFileRecords(const DumpFile* dump) { return dump->records.load(std::memory_order_acquire); }
