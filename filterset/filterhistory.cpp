// SPDX-License-Identifier: GPL-2.0-or-later
// filterhistory.cpp - reading and appending the dialogs' input histories.
#include "filterset/filterhistory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/filterentry.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/debuglog.h"

int FilterHistoryPath(const char* name, char* out, size_t size) { return DataFilePath(name, out, size); }

int FilterHistoryRead(const char* path, std::vector<std::string>* items) {
    items->clear();
    FILE* file = fopen(path, "r");
    if (!file) return 0;
    // One item per line, whole: a filter as long as a set holds comes back
    // as it was recorded. A longer line (no filter) is passed over.
    std::string line;
    for (int c;;) {
        c = getc(file);
        if (c != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() <= static_cast<size_t>(kFilterTextMax)) {
            std::vector<char> text(line.begin(), line.end());
            text.push_back('\0');
            TrimBlanks(text.data());
            if (text[0]) items->emplace_back(text.data());
        }
        line.clear();
        if (c == EOF) break;
    }
    fclose(file);
    std::stable_sort(items->begin(), items->end(),
                     [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    return static_cast<int>(items->size());
}

int FilterHistoryHasPrefix(const std::vector<std::string>& items, const char* text) {
    size_t len = strlen(text);
    for (const std::string& item : items) {
        if (item.size() >= len && strncasecmp(item.c_str(), text, len) == 0) return 1;
    }
    return 0;
}

int FilterHistoryAppend(const char* path, const char* text) {
    DataFolderCreate();
    FILE* file = fopen(path, "a");
    if (!file) {
        DEBUG_LOG("err,fopen(%s): errno=%d", path, errno);
        return 0;
    }
    fprintf(file, "%s\n", text);
    fclose(file);
    return 1;
}

int FilterHistoryRecord(const char* path, const std::vector<std::string>& items, const char* text) {
    if (!text[0] || FilterHistoryHasPrefix(items, text)) return 0;
    return FilterHistoryAppend(path, text);
}
