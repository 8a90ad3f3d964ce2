"""Outside judges of what the program produced: ffmpeg/ffprobe on the stream
a listener hears and on the recording, zero crossings for the tones, the
process table and the ports for what is left running. The end-to-end run,
the soak benchmark and the release check share them.
"""

import json
import os
import re
import socket
import subprocess


def ffprobe(path, timeout=60):
    """ffprobe's streams and format of a file or URL, as JSON."""
    result = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError("ffprobe %s: %s" % (path, result.stderr.decode(errors="replace")))
    return json.loads(result.stdout)


def zero_crossing_hz(samples, rate):
    """A pure tone's frequency from its rising zero crossings: steadier than a spectrum's bin."""
    rising = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(rising) < 3:
        return 0.0
    return (len(rising) - 1) * rate / float(rising[-1] - rising[0])


def steady_hz(samples, rate):
    """A tone's frequency from the median time between rising zero crossings
    (placed between samples by interpolation): a dropout or a route change
    inside the stretch does not move it, where it would bend a plain count."""
    crossings = [i - 1 + (-samples[i - 1]) / float(samples[i] - samples[i - 1])
                 for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    periods = sorted(b - a for a, b in zip(crossings, crossings[1:]))
    if not periods:
        return 0.0
    return rate / periods[len(periods) // 2]


def decode_stereo(source, seconds, out_path, rate=44100, timeout=120):
    """`seconds` of a file or stream decoded to s16le stereo: (left, right) sample lists."""
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-t", str(seconds), "-f", "s16le",
                    "-ac", "2", "-ar", str(rate), out_path], check=True, timeout=timeout)
    import array
    data = array.array("h")
    with open(out_path, "rb") as f:
        data.frombytes(f.read())
    return list(data[0::2]), list(data[1::2])


def listen(url, seconds, work_dir, expected=(1000, 2500), tolerance=0.01):
    """What a listener hears on the mount: AAC-LC at 44100 Hz in stereo with the
    microphone's tone on each side. Returns the measured frequencies."""
    probe = ffprobe(url)
    audio = [s for s in probe["streams"] if s.get("codec_type") == "audio"]
    if not audio:
        raise AssertionError("no audio stream at %s: %s" % (url, probe))
    stream = audio[0]
    facts = (stream.get("codec_name"), stream.get("profile"), stream.get("sample_rate"), stream.get("channels"))
    if facts != ("aac", "LC", "44100", 2):
        raise AssertionError("the listener gets %s, not AAC-LC 44100 Hz stereo" % (facts,))
    left, right = decode_stereo(url, seconds, os.path.join(work_dir, "listener.raw"))
    # The decoder's first frames ramp in: judge the settled middle.
    skip = len(left) // 4
    heard = (zero_crossing_hz(left[skip:], 44100), zero_crossing_hz(right[skip:], 44100))
    for side, want, got in zip(("left", "right"), expected, heard):
        if abs(got - want) > want * tolerance:
            raise AssertionError("the listener hears %.1f Hz on the %s, not %d Hz" % (got, side, want))
    return heard


def silences(path, longest_ms=100, threshold_db=-50):
    """Silent stretches of a recording longer than `longest_ms`: [(start, duration)] in seconds."""
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-i", path, "-af",
                             "silencedetect=noise=%ddB:d=%.3f" % (threshold_db, longest_ms / 1000.0), "-f", "null",
                             "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    text = result.stderr.decode(errors="replace")
    starts = [float(v) for v in re.findall(r"silence_start: (-?[0-9.]+)", text)]
    durations = [float(v) for v in re.findall(r"silence_duration: ([0-9.]+)", text)]
    duration = duration_of(path)
    # A silence still open at the end has no duration line.
    durations += [duration - s for s in starts[len(durations):]]
    return list(zip(starts, durations))


def duration_of(path):
    return float(ffprobe(path)["format"]["duration"])


def port_open(host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(1)
        return sock.connect_ex((host, port)) == 0


def processes_with_env(name, value, exclude=()):
    """Processes whose environment holds NAME=VALUE: what a run started and left behind."""
    found = []
    needle = ("%s=%s" % (name, value)).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in exclude or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                found.append("%s %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace").strip()))
        except OSError:
            pass
    return found


def cpu_seconds(pid):
    """User and system CPU time of a process (and its waited-for children) so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return sum(int(v) for v in fields[11:15]) / float(ticks)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0
