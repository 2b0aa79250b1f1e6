// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz.cpp - what the fuzz targets share.
#include "fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

const std::string& FuzzScratch() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/lumo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        return pattern;
    }();
    return dir;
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
