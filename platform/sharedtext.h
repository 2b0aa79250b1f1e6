// SPDX-License-Identifier: GPL-2.0-or-later
// sharedtext.h - a short text that one thread replaces while others read
// it, without a lock: a filter's last message, which its judge's reader
// writes and the window, the export and the metrics read at any moment.
// Words and a sequence number instead of a lock, so the writer never waits
// for a reader.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kSharedTextSize = 256;  // the text, NUL included

// Zero-initialise it ({}): the empty text.
struct SharedText {
    std::atomic<uint32_t> sequence;                    // odd while a write is under way
    std::atomic<uint64_t> words[kSharedTextSize / 8];  // the text, NUL-padded
};

// Replaces the text with text[0..length) cut to kSharedTextSize - 1 bytes.
// One writer at a time.
void SharedTextStore(SharedText* shared, const char* text, int length);

// Copies the text into dest (kSharedTextSize bytes, NUL-terminated). Any
// thread.
void SharedTextLoad(const SharedText* shared, char* dest);
