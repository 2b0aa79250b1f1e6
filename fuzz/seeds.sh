#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the first seeds of every fuzz target into fuzz/seeds/TARGET from
# what the project already has: the sample filter sets, a settings file of
# each program, real lumo_judge and rawshark output over a made capture,
# made captures in three formats, and the capture helper's stream (a pcap
# file) and words. `make fuzz` merges them into fuzz/corpus/TARGET (the kept
# corpus, minimised with -merge=1). Each target's first input bytes choose
# its mode (fuzz/*_fuzz.cpp), so a seed starts with them.
# Usage: fuzz/seeds.sh BUILD_BIN_DIR
set -eu
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$here/seeds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
for t in fs settings judgelines rawsharklines helperstream capfile judgestream talkerlines; do mkdir -p "$out/$t"; done

# with a prefix of choice bytes (octal escapes), then a file's bytes
seed() { printf "$2" > "$1"; cat "$3" >> "$1"; }

cp "$here"/../resources/samples/*.fs "$out/fs/"
printf '"frame contains ""GET""",packet,100,0xff0000,bar\r\n"",avg(frame.time_delta),,,dots\r\n# comment\r\n"udp",furlongs,abc,0xzz\r\n' > "$out/fs/quoted.fs"

printf '[Lumo]\ndebug_mode=0\nposition_x=10\nsize_x=800\nsampling_interval=50000\nback_color=0x000000\nrawshark_path=/usr/bin/rawshark\nnic_name=lo\ncapture_filter=udp port 53\none_pass=1\nmoving_average=5\njudges=2\n' > "$tmp/lumo.ini"
seed "$out/settings/lumo" '\000' "$tmp/lumo.ini"
printf '[Lumo_offline]\nsampling_interval=1000\ntime_of_day=1\nlog_scale=1\n[Other]\nx=1\n' > "$tmp/off.ini"
seed "$out/settings/offline" '\001' "$tmp/off.ini"

"$bin/capgen" --packets 12 --hosts 2 "$tmp/c.pcap" > /dev/null
"$bin/capgen" --packets 8 --format pcapng --out-of-order 3 "$tmp/c.pcapng" > /dev/null
"$bin/capgen" --packets 8 --format pcap-ns --snaplen 100 --big-every 4 "$tmp/cns.pcap" > /dev/null
cp "$tmp/c.pcap" "$tmp/c.pcapng" "$tmp/cns.pcap" "$out/capfile/"

# lumo_judge's record lines (shape 2: record; 4 positions, calculation at 2)
"$bin/lumo_judge" -r "$tmp/c.pcap" -R udp -R tcp -F tcp.len -R ip.bogus -R "" > "$tmp/record.txt" 2>&1 || true
seed "$out/judgelines/record" '\002\003\002\007' "$tmp/record.txt"
# stream lines (shape 0) and numbered lines (shape 1) as the live judges write them
printf '010 1:14:14:14\n100 0\nlumo_judge: filter 1: x is neither\n011 2:3:1:2\r\n' > "$tmp/stream.txt"
seed "$out/judgelines/stream" '\000\002\002\020' "$tmp/stream.txt"
printf '1 010 1:1:1:1\n3 100 0\n2 001 0\nlumo_judge: alone tcp.stream: streams\n' > "$tmp/numbered.txt"
seed "$out/judgelines/numbered" '\001\002\002\005' "$tmp/numbered.txt"
printf '=2 01\n=5 10\nlumo_judge: cut short: the file ends\n' > "$tmp/mark.txt"
seed "$out/judgelines/mark" '\003\001\000\040' "$tmp/mark.txt"

# rawshark's lines over the same capture
if [ -x /usr/bin/rawshark ]; then
    tail -c +25 "$tmp/c.pcap" > "$tmp/records"
    rawshark -s -r "$tmp/c.pcap" -d encap:1 -R udp -F frame.number 2> "$tmp/rawshark.txt" >> "$tmp/rawshark.txt" || true
fi
printf '1 FT_UINT32 BASE_DEC - 1="1" 1 -\n2 FT_UINT32 BASE_DEC - 1="2" 0 -\nrawshark: a message\n' >> "$tmp/rawshark.txt"
seed "$out/rawsharklines/lines" '\020' "$tmp/rawshark.txt"

# the helper's stream (records of a microsecond pcap file) and its words
seed "$out/helperstream/stream" '\100\007\000' "$tmp/c.pcap"
printf 'lumo_capture: open 1 262144\nlumo_capture: stats 10 2 0\nlumo_capture: through 1700000000123456 123456\nlumo_capture: error: the interface went down\nlumo_capture: end\n' > "$tmp/words.txt"
seed "$out/helperstream/words" '\010\000\001' "$tmp/words.txt"
# the judge's record stream: a capture's records as lumo writes them (-d),
# in small and large reads
tail -c +25 "$tmp/c.pcap" > "$tmp/records"
seed "$out/judgestream/records" '\000\001' "$tmp/records"
seed "$out/judgestream/records-big-reads" '\000\377' "$tmp/records"
# lumo_judge -P's lines (the talkers of a file), with a record of no pair and one beyond any clock
"$bin/lumo_judge" -r "$tmp/c.pcap" -P > "$tmp/pairs.txt" 2>&1 || true
printf '1700000001 5 60 -\n99999999999 0 60 0\n-5 999999999 1500 0\n' >> "$tmp/pairs.txt"
seed "$out/talkerlines/pairs" '\003' "$tmp/pairs.txt"
echo "seeds: $(find "$out" -type f | wc -l) files in $out"
