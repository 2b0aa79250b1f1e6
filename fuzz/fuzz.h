// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz.h - what every fuzz target shares: libFuzzer's two entry points, a
// scratch folder of the process, and the split of one input into reads.
//
// Each target is built twice: with clang and -fsanitize=fuzzer for
// `make fuzz`, and with replay_main.cpp in every build of `make test`, where
// it runs the target over its corpus in fuzz/corpus/TARGET/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// A folder of this process for the files a target writes (made once), and
// its removal with everything in it (the replay's end; harmless when it was
// never made).
const std::string& FuzzScratch();
void FuzzScratchRemove();

// Writes data[0..size) to the file at path, whole. Aborts when it cannot.
void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size);

// The input's first byte as a choice among n (0 for an empty input); the
// input then starts after it.
int FuzzTakeChoice(const uint8_t** data, size_t* size, int n);
