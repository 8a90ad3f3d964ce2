#!/bin/sh
# Usage: bench/mp4reader/run.sh [BUILD_DIR]
# Makes a two-minute .m4a with ffmpeg, derives hostile files of the same size
# from it, and prints the reader's time and peak memory on each as ratios to
# the ordinary file.
set -eu
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=120" \
    -ac 2 -c:a aac -b:a 128k "$work/reference.m4a"
"$build/bin/bench_mp4reader" "$work/reference.m4a" "$work"
