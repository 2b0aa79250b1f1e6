// SPDX-License-Identifier: GPL-2.0-or-later
// capfile_fuzz.cpp - lumo_offline's export over any capture file bytes
// (pcap, pcapng, and what wiretap takes for another format), judged by the
// real lumo_judge in one pass: read, CSV, fitted graph. A read that fails
// leaves nothing stored; one that succeeds writes its CSV and picture. The
// judge is a process of its own, so each input takes a good part of a
// second; run it with a time limit per input (-timeout).
#include <memory>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz.h"
#include "graph/drawsurface.h"
#include "offline/export.h"
#include "pipeline/packetstore.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("LUMO_HOME", FuzzScratch().c_str(), 1);
    PlatformSetProgramFolder(LUMO_BIN_DIR);  // lumo_judge beside the programs
    const uint8_t set[] = "\"udp\",packet,,\r\n\"\",bps,,\r\n\"tcp\",sum(tcp.len),,\r\n\"ip.len > 100\",pps,,,bar\r\n";
    FuzzWriteFile(FuzzScratch() + "/set.fs", set, sizeof set - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = FuzzScratch() + "/case.pcap";
    FuzzWriteFile(file, data, size);
    OfflineArgs args{};
    args.onePass = 1;
    args.judges = 1;
    snprintf(args.capture, sizeof args.capture, "%s", file.c_str());
    snprintf(args.filterSet, sizeof args.filterSet, "%s/set.fs", FuzzScratch().c_str());
    auto ex = std::make_unique<OfflineExport>();
    ex->maxRows = 100000;
    char error[kErrorLen];
    if (OfflineExportRead(ex.get(), &args, error)) {
        FILE* out = fopen((FuzzScratch() + "/case.csv").c_str(), "wb");
        if (!out) abort();
        OfflineExportWriteCsv(ex.get(), out, 1000000, error);
        fclose(out);
        DrawSurface surface;
        if (DrawSurfaceCreate(&surface, 320, 100) != 1) abort();
        surface.text = nullptr;
        OfflineExportRender(ex.get(), &surface);
        DrawSurfaceRelease(&surface);
    } else if (PacketStoreCount(&ex->read.data.store) != 0) {
        fprintf(stderr, "capfile: a failed read kept packets: %s\n", error);
        abort();
    }
    OfflineExportRelease(ex.get());
    return 0;
}
