// SPDX-License-Identifier: GPL-2.0-or-later
// judgefields.h - the fields whose values depend on packets of other
// conversations, so that judges sharing the packets by conversation would
// get them wrong: a set that names one is judged by one judge. One list,
// with the reason for each entry; lumo checks the texts of the filters and
// calculations against it, each judge the fields its compiled filters use.
// Pure text work; no shared state.
#pragma once

#include <cstddef>

// Why a field's values depend on packets of other conversations, or nullptr
// when they do not. name is a field or protocol name as a filter or a
// calculation writes it; a field inside a listed protocol ("rtp.ssrc")
// answers as the protocol.
const char* JudgeFieldReason(const char* name);

// 1 when one of texts[0..count) (filters, calculation fields) names such a
// field, or uses a macro (which may stand for one), with "FIELD: REASON" in
// why (size bytes); else 0 with why empty. A name counts as a token, so a
// field named inside a string counts too.
int JudgeFieldsBlocked(const char* const* texts, int count, char* why, size_t size);
