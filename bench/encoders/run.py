#!/usr/bin/env python3
"""Times the engine's encoders (through od-encode) against ffmpeg encoding the
same noise with the same codec and bit rate, and prints times real time and
the ratio of the two.

    bench/encoders/run.py --bin build/bin [--seconds 60] [--runs 5]

The input is white noise (the hardest case for a perceptual coder), made by
ffmpeg as raw s16le stereo at 44100 Hz. Each encode runs --runs times; the
fastest run counts, which keeps other work on the machine out of the figures.
Times real time = seconds of audio / CPU seconds of the process (start-up,
reading and writing included). Ratio = our speed / ffmpeg's speed: above 1.0 we are faster. The ffmpeg runs
read the same raw file and write the same container (ADTS, MP3) so both sides
do the same work; -compression_level passes the MP3 quality step we use.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

CASES = [
    # name, od-encode type, options, ffmpeg codec arguments, output suffix
    ("AAC 60 kbit/s (default)", "aacfdk", "{}", ["-c:a", "aac", "-b:a", "60000", "-f", "adts"], "aac"),
    ("AAC 128 kbit/s", "aacfdk", '{"bits_per_second": 128000}', ["-c:a", "aac", "-b:a", "128000", "-f", "adts"], "aac"),
    ("MP3 96 kbit/s (default)", "mp3lame", "{}",
     ["-c:a", "libmp3lame", "-b:a", "96000", "-compression_level", "5", "-f", "mp3"], "mp3"),
    ("MP3 192 kbit/s (recording)", "mp3lame", '{"disk_recorder_bps": 192000}',
     ["-c:a", "libmp3lame", "-b:a", "192000", "-compression_level", "5", "-f", "mp3"], "mp3"),
]


def run_once(command):
    """CPU seconds (user + system) the command took: steadier than the wall
    clock on a machine that other builds share; a single-threaded encode
    spends its wall time on the CPU when the machine is idle."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def output_rate(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                            "-of", "csv=p=0", path], check=True, capture_output=True, text=True)
    return probe.stdout.strip()


def best_times(ours_command, ref_command, runs):
    """Fastest run of each, the two taking turns so that a burst of other
    work on the machine falls on both alike."""
    ours = ref = float("inf")
    for _ in range(runs):
        ours = min(ours, run_once(ours_command))
        ref = min(ref, run_once(ref_command))
    return ours, ref


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"),
                        help="folder holding od-encode")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the noise (default 60)")
    parser.add_argument("--runs", type=int, default=5, help="runs per encode, fastest counts (default 5)")
    args = parser.parse_args()

    od_encode = os.path.join(args.bin, "od-encode")
    if not os.access(od_encode, os.X_OK):
        sys.exit(f"run.py: no od-encode in {args.bin}; build it first")
    if not shutil.which("ffmpeg"):
        sys.exit("run.py: ffmpeg is not on PATH")

    with tempfile.TemporaryDirectory(prefix="bench-encoders-") as work:
        noise = os.path.join(work, "noise.raw")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                        "-i", f"anoisesrc=color=white:amplitude=0.5:sample_rate=44100:duration={args.seconds}:seed=7",
                        "-ac", "2", "-f", "s16le", noise], check=True)

        print(f"{args.seconds:g} s of stereo noise, fastest of {args.runs} runs")
        print(f"{'encode':28} {'ours xRT':>9} {'ffmpeg xRT':>11} {'ratio':>7}")
        worst = None
        for name, kind, options, ffmpeg_codec, suffix in CASES:
            ours_out = os.path.join(work, f"ours.{suffix}")
            ref_out = os.path.join(work, f"ffmpeg.{suffix}")
            ours_command = [od_encode, kind, options, noise, ours_out]
            ffmpeg_command = ["ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", noise,
                              *ffmpeg_codec]
            ours, ref = best_times(ours_command, [*ffmpeg_command, ref_out], args.runs)
            ratio = ref / ours
            worst = ratio if worst is None else min(worst, ratio)
            print(f"{name:28} {args.seconds / ours:9.1f} {args.seconds / ref:11.1f} {ratio:7.2f}")

            # LAME picks a lower output rate for low bit rates by itself
            # (32000 Hz at 96 kbit/s) and resamples with its own filter;
            # ffmpeg's wrapper pins the output to the input's rate. Where the
            # two differ, a second row shows ffmpeg resampling to our rate
            # first (with its own, cheaper resampler), for the record.
            rate = output_rate(ours_out)
            if rate != "44100":
                ours, ref = best_times(ours_command, [*ffmpeg_command, "-ar", rate, ref_out], args.runs)
                print(f"{'  same, ffmpeg at ' + rate + ' Hz':28} {args.seconds / ours:9.1f} "
                      f"{args.seconds / ref:11.1f} {ref / ours:7.2f}")
        print(f"lowest ratio against the plain ffmpeg commands (ours/ffmpeg speed): {worst:.2f}")


if __name__ == "__main__":
    main()
