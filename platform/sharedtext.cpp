// SPDX-License-Identifier: GPL-2.0-or-later
// sharedtext.cpp - a sequence-counted copy: the writer makes the sequence
// odd, stores the words with release, and makes it even again; a reader
// that saw an odd sequence, or a different one after its (acquire) word
// loads, tries again.
#include "platform/sharedtext.h"

#include <cstring>
#include <thread>

void SharedTextStore(SharedText* shared, const char* text, int length) {
    if (length < 0) length = 0;
    if (length > kSharedTextSize - 1) length = kSharedTextSize - 1;
    uint64_t words[kSharedTextSize / 8] = {};
    if (length) memcpy(words, text, static_cast<size_t>(length));
    uint32_t s = shared->sequence.load(std::memory_order_relaxed);
    shared->sequence.store(s + 1, std::memory_order_relaxed);
    for (int i = 0; i < kSharedTextSize / 8; ++i) shared->words[i].store(words[i], std::memory_order_release);
    shared->sequence.store(s + 2, std::memory_order_release);
}

void SharedTextLoad(const SharedText* shared, char* dest) {
    uint64_t words[kSharedTextSize / 8];
    for (;;) {
        uint32_t before = shared->sequence.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        for (int i = 0; i < kSharedTextSize / 8; ++i) words[i] = shared->words[i].load(std::memory_order_acquire);
        if (shared->sequence.load(std::memory_order_relaxed) == before) break;
    }
    memcpy(dest, words, kSharedTextSize);
    dest[kSharedTextSize - 1] = '\0';
}
