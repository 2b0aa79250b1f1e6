#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Mutated captures through lumo_offline's export, as Wireshark's own fuzz
# script does to tshark: every base capture (made ones of each format, plus
# the real captures named on the command line) is damaged with
# `editcap -E 0.02` under SEEDS seeds, and each result is exported by
# lumo_offline of an AddressSanitizer build in one pass and per filter, with
# a time limit. lumo_offline must never crash, hang or report a sanitizer
# fault; a judge that dies is reported (exit 1 naming it) and a file read
# part way keeps what came before (exit 2). Prints the counts of each
# outcome and the judge deaths by cause.
# Usage: bench/mutated_captures.sh [ASAN_BIN_DIR] [CAPTURE...]
#        (default build-asan/bin; SEEDS=20, LIMIT=120 seconds per export)
set -u
bin=${1:-build-asan/bin}
[ $# -gt 0 ] && shift
seeds=${SEEDS:-20}
limit=${LIMIT:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LUMO_HOME=$work/home
mkdir -p "$LUMO_HOME"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

bases=()
"$bin/capgen" --sample "$work/sample.pcap" > /dev/null && bases+=("$work/sample.pcap")
"$bin/capgen" --packets 3000 --format pcapng --hosts 16 --out-of-order 7 "$work/hosts.pcapng" > /dev/null &&
    bases+=("$work/hosts.pcapng")
"$bin/capgen" --packets 2000 --format pcap-ns --big-every 50 --snaplen 300 "$work/cut.pcap" > /dev/null &&
    bases+=("$work/cut.pcap")
for real in "$@"; do bases+=("$real"); done
printf '"udp",packet,,\r\n"tcp.len > 100",bps,,\r\n"",bps,,\r\n"ip.len > 500 || dns",pps,,\r\n' > "$work/--per-filter.fs"
# one pass also sums a field (rawshark per filter cannot)
printf '"udp",packet,,\r\n"tcp",sum(tcp.len),,\r\n"",avg(frame.len),,\r\n"ip.len > 500 || dns",pps,,\r\n' > "$work/--one-pass.fs"

declare -A outcome causes
files=0
start=$(date +%s)
for base in "${bases[@]}"; do
    for ((seed = 1; seed <= seeds; seed++)); do
        case=$work/case.pcapng
        editcap -E 0.02 --seed "$seed" "$base" "$case" 2> /dev/null || continue
        files=$((files + 1))
        for mode in --one-pass --per-filter; do
            timeout "$limit" "$bin/lumo_offline" "$mode" --filter-set "$work/$mode.fs" \
                --export-csv "$work/out.csv" "$case" > /dev/null 2> "$work/err"
            rc=$?
            if grep -q 'Sanitizer' "$work/err"; then
                kind="sanitizer fault"
                cp "$case" "$work/../lumo-mutated-fault-$files.pcapng" 2> /dev/null
            elif [ $rc -eq 124 ]; then
                kind="hang (over ${limit} s)"
            elif [ $rc -ge 128 ]; then
                kind="crash (signal $((rc - 128)))"
            elif [ $rc -eq 0 ]; then
                kind="exported"
            elif [ $rc -eq 2 ]; then
                kind="exported part (cut short or damaged)"
            else
                kind="refused (exit $rc)"
            fi
            outcome["$mode: $kind"]=$((${outcome["$mode: $kind"]:-0} + 1))
            death=$(grep -o '\(lumo_judge\|rawshark\) \(ended\|stopped\)[^:]*' "$work/err" | head -1)
            [ -n "$death" ] && causes["$death"]=$((${causes["$death"]:-0} + 1))
        done
    done
done
took=$(($(date +%s) - start))
echo "mutated captures: $files files from ${#bases[@]} bases x $seeds seeds, 2 exports each, $took s"
for k in "${!outcome[@]}"; do echo "  $k: ${outcome[$k]}"; done | sort
echo "judge deaths by cause:"
for k in "${!causes[@]}"; do echo "  $k: ${causes[$k]}"; done | sort
bad=0
for k in "${!outcome[@]}"; do
    case "$k" in *sanitizer* | *hang* | *crash*) bad=1 ;; esac
done
exit $bad
