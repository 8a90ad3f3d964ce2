#!/bin/sh
# run-fuzz.sh FUZZER SECONDS [CORPUS]: fuzzes the MP4 reader for SECONDS,
# starting from .m4a files that ffmpeg makes here and now (audio variants
# the reader plays and ones it refuses). Exit status is the fuzzer's: non-zero
# when it found a crash, a leak or undefined behaviour.
set -eu
fuzzer=$1
seconds=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
seeds=$work/seeds
corpus=${3:-$work/corpus}
mkdir -p "$seeds" "$corpus"

tone() { echo "sine=frequency=$1:sample_rate=$2:duration=0.25"; }
seed() { # NAME INPUT-ARGS... -- OUTPUT-ARGS...
    name=$1; shift
    ffmpeg -nostdin -v error -y "$@" "$seeds/$name" || echo "run-fuzz: could not make seed $name" >&2
}
seed lc44.m4a -f lavfi -i "$(tone 440 44100)" -ac 2 -c:a aac -b:a 96k
seed lc44fs.m4a -f lavfi -i "$(tone 440 44100)" -ac 2 -c:a aac -b:a 96k -movflags +faststart
seed mono22.m4a -f lavfi -i "$(tone 330 22050)" -ac 1 -c:a aac -b:a 48k
seed main48.m4a -f lavfi -i "$(tone 550 48000)" -ac 2 -c:a aac -profile:a aac_main -b:a 96k
seed six48.m4a -f lavfi -i "$(tone 220 48000)" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac -b:a 192k
seed tags.m4a -f lavfi -i "$(tone 440 44100)" -c:a aac -metadata title=Seed -metadata artist=Fuzz
seed frag.m4a -f lavfi -i "$(tone 440 44100)" -c:a aac -movflags frag_keyframe+empty_moov -frag_duration 100000
seed alac.m4a -f lavfi -i "$(tone 440 44100)" -c:a alac
seed video.mp4 -f lavfi -i testsrc=size=32x32:rate=5:duration=0.25 -f lavfi -i "$(tone 440 44100)" -map 0:v -map 1:a -c:v mpeg4 -c:a aac -shortest

# -close_fd_mask=1: the reader's two diagnostic lines go to standard output.
exec "$fuzzer" -max_total_time="$seconds" -close_fd_mask=1 -rss_limit_mb=1024 -timeout=10 \
    -print_final_stats=1 "$corpus" "$seeds"
