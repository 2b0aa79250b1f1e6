// SPDX-License-Identifier: GPL-2.0-or-later
// settings_fuzz.cpp - the settings reader over any lumo.ini (or
// lumo_offline.ini): it reads, and what it then writes reads back to the
// same file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz.h"
#include "shell/settings.h"

namespace {

std::string Text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("LUMO_HOME", FuzzScratch().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SettingsProgram program = FuzzTakeChoice(&data, &size, 2) ? SettingsLumoOffline : SettingsLumo;
    char path[4096];
    if (!SettingsFilePath(program, path, sizeof path)) abort();
    FuzzWriteFile(path, data, size);
    static Settings settings;
    SettingsLoad(&settings, program);
    SettingsSave(&settings, program);
    const std::string written = Text(path);
    SettingsLoad(&settings, program);
    SettingsSave(&settings, program);
    if (Text(path) != written) {
        fprintf(stderr, "settings: what was written does not read back the same\n");
        abort();
    }
    return 0;
}
