// SPDX-License-Identifier: GPL-2.0-or-later
// rights.h - lumo and lumo_offline hold no capability: what needs one
// (capture) runs in the capture helper lumo_capture. A program started with
// capabilities anyway (a setcap from an older install, a service unit's
// ambient set) gives them up before anything else, so that no thread and
// no child (judges, checker, rawshark) inherits one.
#pragma once

// Empties the ambient, inheritable, permitted and effective sets of the
// calling thread. Call first thing in main, before any thread exists
// (capabilities are per thread; later threads and children take the
// caller's). Under root the ids stay root's, so a child started by exec
// gets root's rights back (the capture helper needs them); run lumo as a
// user. Returns 1 when no capability is left.
int RightsGiveUp();
