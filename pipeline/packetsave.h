// SPDX-License-Identifier: GPL-2.0-or-later
// packetsave.h - the packets behind a stretch of the graph, saved as a
// capture file: every record of a capture file whose time since the file's
// first record lies in FROM <= t < TO (frame.time_relative, as the axis
// counts) and that a filter matches, written as pcapng by lumo_judge
// through Wireshark's wiretap, which keeps the file's section and interface
// blocks. The file appears whole or not at all: the judge writes a
// temporary file beside it, renamed once complete. The judge runs fenced
// in like every judge; it writes to the one file it created before.
// lumo_offline saves from the file it shows, lumo from the recent packets
// it wrote out (capture/livepipeline.h).
#pragma once

#include <cstdint>

// Saves the records of capture in [fromNs, toNs) that filterText matches
// (null or "": every record) to out. Returns 1 with the count in *saved
// (warning holds, or is "" when the whole file was read, why the read
// stopped early: what came before is saved), or 0 with the reason in err
// (nothing written then: no packet in the range, a filter the engine
// refuses, a file it cannot read, a folder it cannot write). warning and
// err hold kErrorLen bytes.
int PacketSaveRange(const char* capture, const char* filterText, int64_t fromNs, int64_t toNs, const char* out,
                    uint64_t* saved, char* warning, char* err);
