#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# lumo_offline --save-packets beside tshark -Y ... -w on the same range of
# the same file (best of RUNS runs each; lower is better for lumo_offline,
# goal at most 1.0x): the middle half of a capture of PACKETS packets, all
# of them, and those one filter matches; then --export-talkers beside
# tshark -z conv,ip.
# Usage: bench/save_packets_bench.sh [BUILD_DIR]   (default build)
# Env: PACKETS (default 1000000), RUNS (3).
set -eu
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
packets=${PACKETS:-1000000}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LUMO_HOME=$work
"$bin/capgen" --packets "$packets" --hosts 16 --mean-gap-us 100 "$work/in.pcap" > /dev/null
last=$(tshark -n -r "$work/in.pcap" -T fields -e frame.time_relative 2> /dev/null | tail -1)
from=$(echo "$last" | awk '{printf "%.6f", $1 / 4}')
to=$(echo "$last" | awk '{printf "%.6f", $1 * 3 / 4}')
printf '"udp",packet,,\r\n' > "$work/set.fs"

best() {  # best wall time of RUNS runs of the command, in seconds
    b=""
    i=0
    while [ $i -lt "$runs" ]; do
        s=$(date +%s.%N)
        "$@" > /dev/null 2>&1
        e=$(date +%s.%N)
        t=$(echo "$s $e" | awk '{print $2 - $1}')
        if [ -z "$b" ]; then b=$t; else b=$(echo "$b $t" | awk '{ print ($2 < $1) ? $2 : $1 }'); fi
        i=$((i + 1))
    done
    echo "$b"
}
range="frame.time_relative >= $from && frame.time_relative < $to"
for match in none udp; do
    if [ $match = none ]; then
        ours=$(best "$bin/lumo_offline" --from "$from" --to "$to" --save-packets "$work/ours.pcapng" "$work/in.pcap")
        theirs=$(best tshark -n -r "$work/in.pcap" -Y "$range" -w "$work/theirs.pcapng")
    else
        ours=$(best "$bin/lumo_offline" --filter-set "$work/set.fs" --match 1 --from "$from" --to "$to" \
            --save-packets "$work/ours.pcapng" "$work/in.pcap")
        theirs=$(best tshark -n -r "$work/in.pcap" -Y "$range && (udp)" -w "$work/theirs.pcapng")
    fi
    saved=$(capinfos -c -M "$work/ours.pcapng" | awk '/Number of packets/ {print $NF}')
    echo "$ours $theirs $match $saved" | awk '{printf "save_packets: %s of %s packets, filter %s: %.2fs, tshark %.2fs: %.2fx\n", $4, '"$packets"', $3, $1, $2, $1 / $2}'
done
# the talkers of every interval against tshark's IPv4 conversations of the
# whole file (one table, no intervals: the least tshark does to add up pairs)
ours=$(best "$bin/lumo_offline" --export-talkers "$work/talkers.csv" "$work/in.pcap")
theirs=$(best tshark -n -q -r "$work/in.pcap" -z conv,ip)
echo "$ours $theirs" | awk '{printf "export_talkers: %.2fs, tshark -z conv,ip %.2fs: %.2fx\n", $1, $2, $1 / $2}'
