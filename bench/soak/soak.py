#!/usr/bin/env python3
"""Soak: the real program live through its own window for a long stretch
while the streaming server is killed again and again, beside ffmpeg doing
the same encoding job from the same paced microphone as the reference.

    soak.py BUILD_DIR [--minutes 30] [--kills 20] [--seed 1] [--out DIR]

The machine is the end-to-end run's (tests/e2e/e2efixture.py: Xvfb, the
service stand-in with icecast2 in a network namespace of its own, the paced
48000 Hz microphone). The demo account signs in, puts the microphone on the
mixer's first strip and goes live through the UI driver; icecast2 is killed
at seeded random times and kept down 2 to 15 s.
Printed at the end:

- CPU seconds per hour of broadcast of the program and of ffmpeg, and their
  ratio (program / ffmpeg);
- RSS every 10 s, and its growth per hour after the first 5 minutes;
- the recording's silences over 100 ms (ffmpeg silencedetect) and its length
  against the wall time from going live to stopping;
- reconnections per kill (new source connections on the mount after each
  restart) and the longest wait from the server being back to the stream
  being connected again.

Exit status 2 when the program has no go-live control yet.
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")
sys.path.insert(0, E2E)
sys.path.insert(0, os.path.join(E2E, "..", "ui"))

import e2e  # noqa: E402
import e2efixture  # noqa: E402
import e2ejudges as judges  # noqa: E402
import odshell  # noqa: E402

SAMPLE_SECONDS = 10
WARM_UP_SECONDS = 300


def kill_plan(seconds, kills, seed):
    """(at, down) pairs: seeded random kill times spread over the run, each
    down 2 to 15 s, never overlapping and leaving the last minute quiet."""
    rng = random.Random(seed)
    if kills == 0:
        return []
    slot = (seconds - 20) / float(kills)
    plan = []
    for number in range(kills):
        down = rng.uniform(2, 15)
        start = 10 + number * slot
        latest = max(start, start + slot - down - 5)
        plan.append((rng.uniform(start, latest), down))
    return plan


def reference_encoder(fixture, seconds, folder):
    """ffmpeg capturing the same microphone, resampling once and encoding the
    stream (AAC 128 kbit/s) and the recording (MP3 192 kbit/s): the program's job."""
    env = dict(os.environ, ALSA_CONFIG_PATH=fixture.audio_config, JACK_NO_START_SERVER="1")
    return subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "alsa", "-sample_rate", str(e2efixture.MIC_RATE),
         "-channels", "2", "-t", str(seconds), "-i", e2efixture.MIC_NAME, "-filter_complex",
         "[0:a]aresample=44100,asplit=2[stream][file]", "-map", "[stream]", "-c:a", "aac", "-b:a", "128k",
         "-f", "adts", os.path.join(folder, "reference.aac"), "-map", "[file]", "-c:a", "libmp3lame", "-b:a",
         "192k", os.path.join(folder, "reference.mp3")], env=env, stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(folder, "reference.log"), "wb"))


def growth_per_hour(samples):
    """Least-squares slope of RSS (KiB) over time after the warm-up, in MiB per hour."""
    points = [(t, v) for t, v in samples if t >= WARM_UP_SECONDS]
    if len(points) < 2:
        points = samples[len(samples) // 2:]
    if len(points) < 2:
        return 0.0
    mean_t = sum(t for t, _ in points) / len(points)
    mean_v = sum(v for _, v in points) / len(points)
    var = sum((t - mean_t) ** 2 for t, _ in points)
    slope = sum((t - mean_t) * (v - mean_v) for t, v in points) / var if var else 0.0
    return slope * 3600 / 1024.0


def soak(fixture, minutes, kills, seed, out):
    session = e2e.Session(fixture)
    e2e.step_first_run(session)
    e2e.step_mixer(session)
    app = session.app
    if not e2e.has_go_live_control(app):
        print("soak: the program has no go-live control yet; nothing to measure")
        return 2
    seconds = int(minutes * 60)
    plan = kill_plan(seconds, kills, seed)
    reference = reference_encoder(fixture, seconds, out)
    reference_cpu = 0.0
    cpu_before = judges.cpu_seconds(app.process.pid)
    reply = e2e.go_live(session, "Soak")
    live_at = time.monotonic()
    standin = fixture.standin
    rss, restarts, restart_failures = [], [], []
    pending = list(plan)
    next_sample = 0.0
    while time.monotonic() - live_at < seconds:
        elapsed = time.monotonic() - live_at
        if elapsed >= next_sample:
            rss.append((elapsed, judges.rss_kib(app.process.pid)))
            if reference.poll() is None:
                reference_cpu = judges.cpu_seconds(reference.pid)
            next_sample += SAMPLE_SECONDS
        if pending and elapsed >= pending[0][0]:
            _, down = pending.pop(0)
            standin.control("POST", "/icecast/kill", {"signal": "KILL"})
            print("soak: %.0f s live, icecast2 killed for %.1f s" % (elapsed, down), flush=True)
            time.sleep(down)  # the outage itself, not a wait for something
            mark = standin.mark()
            # The server failing to come back is the machine's fault, not the
            # program's: say so, try again, and count it in the figures.
            for attempt in range(3):
                try:
                    standin.control("POST", "/icecast/restart")
                    break
                except RuntimeError as error:
                    restart_failures.append(str(error))
                    print("soak: icecast2 did not come back: %s" % error, flush=True)
            restarts.append(mark)
        time.sleep(0.2)
    cpu_program = judges.cpu_seconds(app.process.pid) - cpu_before
    wall = time.monotonic() - live_at
    e2e.stop_broadcast(session)
    stopped_at = time.monotonic()
    reference.wait(120)

    # What the stand-in saw after each restart: when icecast2 was back, and
    # every new source connection of our mount until the next kill.
    entries = standin.log(0, kind="icecast")
    mount = reply["server"]["mount"]
    reconnections, waits = [], []
    for number, mark in enumerate(restarts):
        until = restarts[number + 1] if number + 1 < len(restarts) else 10 ** 9
        window = [e for e in entries if mark <= e["seq"] < until]
        back = [e["time"] for e in window if e.get("action") == "started"]
        sources = [e["time"] for e in window if e.get("action") == "source_started" and e.get("mount") == mount]
        reconnections.append(len(sources))
        if back and sources:
            waits.append(sources[0] - back[0])

    recording = e2e.recording_path(session)
    gaps = judges.silences(recording, 100)
    length = judges.duration_of(recording)
    hours = wall / 3600.0
    print("soak: %.1f min live, %d kills (seed %d)" % (wall / 60, len(restarts), seed))
    print("CPU: program %.1f s per hour of broadcast, ffmpeg %.1f s per hour, ratio %.2f"
          % (cpu_program / hours, reference_cpu / hours, cpu_program / reference_cpu if reference_cpu else 0))
    print("RSS: %d KiB at start, %d KiB at the end, growth %.2f MiB per hour after %d s"
          % (rss[0][1], rss[-1][1], growth_per_hour(rss), WARM_UP_SECONDS))
    print("RSS samples (s, KiB): " + " ".join("%d:%d" % (t, v) for t, v in rss))
    print("recording: %d silences over 100 ms %s; length %.2f s against %.2f s of wall time (%+.2f s)"
          % (len(gaps), ["%.1f+%.2f" % g for g in gaps], length, stopped_at - live_at,
             length - (stopped_at - live_at)))
    print("reconnections per kill: %s; longest wait from server back to connected: %.1f s"
          % (reconnections, max(waits) if waits else float("nan")))
    if restart_failures:
        print("icecast2 restarts that failed and were tried again: %d" % len(restart_failures))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", help="pictures and the reference's files (default BUILD_DIR/soak)")
    args = parser.parse_args(argv[1:])
    odshell.in_own_network_namespace([os.path.abspath(__file__)] + argv[1:])
    out = os.path.abspath(args.out or os.path.join(args.build_dir, "soak"))
    os.makedirs(out, exist_ok=True)
    with e2efixture.Fixture(args.build_dir, out) as fixture:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        return soak(fixture, args.minutes, args.kills, args.seed, out)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
