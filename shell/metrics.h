// SPDX-License-Identifier: GPL-2.0-or-later
// metrics.h - lumo --headless's numbers for Prometheus: /metrics in the
// text exposition format (written by prometheus-cpp), served on a thread of
// its own that drops a client after 2 s, so idle or slow clients never hold
// up a scrape. Every scrape reads the counters as they stand (a packet
// counts once its verdict has arrived), so a scrape equals the sum of the
// headless CSV's lines so far plus the interval in progress. The capture
// and the judges never wait for a scrape.
//
//   lumo_packets_total{filter,index}    packets each filter matched
//   lumo_bytes_total{filter,index}      their wire bytes
//   lumo_all_packets_total              every packet captured
//   lumo_all_bytes_total                their wire bytes
//   lumo_dropped_packets_total{where}   "kernel" and "interface"
//   lumo_judge_up                       1 while every judging process runs
//   lumo_filter_error{filter,index}     1 for a filter its judge refused
//
// Counters grow for the life of the process: headless lumo never rebuilds
// its pipeline. Its main thread starts and stops the server; a Metrics
// record is what MetricsStart makes.
#pragma once

#include "capture/livepipeline.h"
#include "platform/error.h"

struct Metrics;

// Serves /metrics on address:port (address "" means 127.0.0.1; an IPv6
// address may be given in brackets) for the running pipeline, which must
// outlive the server. Returns the server, or null with the reason in err (a
// port in use, an address this machine does not have).
Metrics* MetricsStart(const char* address, int port, const LivePipeline* pipeline, char* err);

// Stops serving and frees the server; every scrape under way has ended when
// it returns. Harmless on null. Call before the pipeline is released.
void MetricsStop(Metrics* metrics);

// The exposition text a scrape gets now (what the server serves). Returns 1,
// or 0 for a null server.
int MetricsText(const Metrics* metrics, char* out, int size);
