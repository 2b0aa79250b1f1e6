// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz.cpp - what the fuzz targets share.
#include "fuzz/fuzz.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool Made = false;

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

const std::string& FuzzScratch() {
    static const std::string dir = [] {
        Made = true;
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/lumo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        return pattern;
    }();
    return dir;
}

void FuzzScratchRemove() {
    if (Made) nftw(FuzzScratch().c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) abort();
    if (size > 0 && fwrite(data, 1, size, out) != size) abort();
    if (fclose(out) != 0) abort();
}

int FuzzTakeChoice(const uint8_t** data, size_t* size, int n) {
    if (*size == 0 || n <= 0) return 0;
    int choice = (*data)[0] % n;
    ++*data;
    --*size;
    return choice;
}
