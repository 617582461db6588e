#!/usr/bin/env python3
"""Strellan's benchmark: three tables, measured side by side in one run.

Start-up and memory, for Strellan on Linux: start-up to window mapped, and
to the window and the synthesizer's stream at the sound server (the
SoundFont loaded), and resident memory after start-up with the pitch cache
empty, on the first server; on each server, resident memory after start-up
with the cache warm and after 100 Plays. The same, where they apply, for
the fluidsynth command-line program on the same SoundFont, and start-up to
window for strellan.exe under Wine.

Sound, for Strellan and for the fluidsynth program, each on PulseAudio, on
PulseAudio's tunnel sink (which never rewinds, recorded at the server at
its far end) and on PipeWire (with pipewire-pulse), with the machine
quiet and with every core kept busy: how soon each click is heard (a
Play after silence, a Play over another string and over the same
string, Stop, a Play 100 ms after Stop: median and worst of 10 each, as
the sound tests time them, tests/e2e/clicks.py); dropouts per minute of
sound (the eight strings struck in turn, each note searched as the sound
tests search it), of the program and of the control client that plays
beside it (harness.SoundServer); CPU while a note sounds and while silent (10 s each); the
worst first Play of a string with the pitch cache empty; and the worst
pitch error of the eight strings. The fluidsynth program plays with no
pitch correction, through its stock PulseAudio driver at its default
periods; its stream never pauses.

Everything runs on a private Xvfb and private sound servers with a null
sink, as in the end-to-end tests, with the program's cache under
build/bench. Clicks go straight to the X server (XTEST), so the moment a
click acts (the button's release) is known; a latency runs from then to the
sample heard on the recording's own clock, which counts the recorder's
shortest delivery too: an upper bound, the same for every click of a run.
Progress goes to standard error; the tables to standard output. Servers
named as arguments (pulseaudio, pulseaudio-tunnel, pipewire) are measured
alone; --no-wine leaves strellan.exe out.
"""

import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import audio  # noqa: E402
import clicks  # noqa: E402
import harness  # noqa: E402
import layout  # noqa: E402
from harness import wait_for  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, ".."))
LINUX = os.path.join(ROOT, "build", "linux", "strellan")
RES = os.path.join(ROOT, "build", "linux", "strellan.res")
EXE = os.path.join(ROOT, "build", "windows-x86", "strellan.exe")
SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
STRINGS = layout.STRINGS
NOTE_SECONDS = 1.65  # a string's note as the sound tests measure it
DROPOUT_SECONDS = 40  # of notes, quiet and again loaded


def say(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def cpu_percent(pid, seconds=10.0, strike=None):
    """Of one core, averaged over the period, threads included; strike()
    called every second when given."""
    c0, t0 = harness.cpu_seconds(pid), time.monotonic()
    for _ in range(int(seconds)):
        if strike:
            strike()
        time.sleep(1.0)
    return 100.0 * (harness.cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def strike(rec, trigger, seconds=0.0):
    """trigger() returns the moment it acted; the time from then to the
    first audible sample, on the recording's clock, and the note's samples
    from there for seconds."""
    acted = trigger()
    mark = rec.index_at(acted) - audio.RATE // 100
    start = wait_for(lambda: rec.onset(mark), "the note")
    rec.wait_for_frames(start + int(seconds * audio.RATE), "the note's length")
    return ((start - rec.index_at(acted)) / audio.RATE,
            rec.samples(start, start + int(seconds * audio.RATE)), start)


def wait_silent(rec, seconds):
    n = int(seconds * audio.RATE)
    wait_for(lambda: rec.frames() > n and audio.peak_dbfs(rec.samples(rec.frames() - n)) < -100,
             "silence", timeout=30)


def pitch_error(samples, note):
    ref = audio.equal_temperament(note)
    return audio.cents(audio.fundamental(samples[int(0.15 * audio.RATE):], ref), ref)


class StartWatch:
    """Start-up, timed by events rather than by asking: the X server's
    MapNotify for a new top-level window, and the sound server's event for a
    new stream (pactl subscribe), each stamped as it arrives."""

    def __init__(self, x, env=None):
        self.conn = xdisplay.Display(x.name)
        self.conn.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.conn.sync()
        self.streams = []
        self.pactl = None
        if env is not None:
            self.pactl = subprocess.Popen(["pactl", "subscribe"], env=env, text=True,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            threading.Thread(target=self._read_pactl, daemon=True).start()

    def _read_pactl(self):
        for line in self.pactl.stdout:
            if "'new' on sink-input" in line:
                self.streams.append(time.monotonic())

    def mapped_after(self, t0, timeout):
        deadline = t0 + timeout
        while time.monotonic() < deadline:
            while self.conn.pending_events():
                if self.conn.next_event().type == X.MapNotify:
                    return time.monotonic()
            time.sleep(0.0005)
        raise AssertionError("no window mapped")

    def stream_after(self, t0, timeout=30):
        wait_for(lambda: any(t > t0 for t in self.streams), "a stream", timeout=timeout,
                 interval=0.001)
        return min(t for t in self.streams if t > t0)

    def close(self):
        if self.pactl:
            self.pactl.terminate()
            self.pactl.wait()
        self.conn.close()


def time_to_window(x, argv, cwd, env, runs, timeout=harness.START_TIMEOUT, sound=False):
    """Spawn to the window mapped, and (with sound) to the synthesizer's
    stream at the sound server too: medians of runs."""
    watch = StartWatch(x, env if sound else None)
    windows, ready = [], []
    try:
        for _ in range(runs):
            t0 = time.monotonic()
            proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            mapped = watch.mapped_after(t0, timeout)
            windows.append(mapped - t0)
            if sound:
                ready.append(max(mapped, watch.stream_after(t0)) - t0)
            w = wait_for(lambda: x.find_windows("Strellan"), "the window", timeout=timeout)[0]
            x.send_delete_window(w)
            proc.wait(timeout=120)
            wait_for(lambda: not x.find_windows("Strellan"), "the window to go", timeout=30)
    finally:
        watch.close()
    return statistics.median(windows), (statistics.median(ready) if sound else None)


class Strellan:
    """One run of the Linux program, through the harness; its clicks timed."""

    def __init__(self, x, env, name):
        self.run = harness.Run(x, harness.Layout(layout.template_from_res(RES)), name,
                               harness.launcher([LINUX], x, env, "stderr.txt"), log=False)
        self.pid = self.run.proc.pid

    def choose(self, string):
        self.run.press(string)

    def play(self):
        return self.run.press("Play")

    def stop(self):
        return self.run.press("Stop")

    def exit(self):
        self.run.x_server.send_delete_window(self.run.window)
        self.run.proc.wait(timeout=60)


class FluidSynth:
    """The stock fluidsynth program, fed on its command line, as Strellan
    plays: the guitar, a note at full velocity, silence."""

    def __init__(self, env):
        self.proc = subprocess.Popen(
            ["fluidsynth", "-q", "-a", "pulseaudio", "-g", "1.25", "-o", "shell.prompt=",
             # floats, as Strellan's: no dither noise to hide its silences
             "-o", "audio.sample-format=float",
             SOUNDFONT], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, text=True)
        self.pid = self.proc.pid
        self.note = 40
        self.send("prog 0 26")
        time.sleep(1.0)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return time.monotonic()

    def choose(self, string):
        self.note = layout_note(string)

    def play(self):
        return self.send(f"noteon 0 {self.note} 127")

    def stop(self):
        # All Sound Off: the guitar's release after All Notes Off is long,
        # and what Strellan's Stop is heard as is silence at once.
        return self.send("cc 0 120 0")

    def exit(self):
        self.send("quit")
        self.proc.wait(timeout=60)


def layout_note(pitch):
    return next(s.note for s in STRINGS if s.pitch == pitch)


def strings_played(player, rec):
    """Each string struck once: the worst first-strike latency, the worst
    pitch error."""
    lat, errors = [], []
    for s in STRINGS:
        player.choose(s.pitch)
        wait_silent(rec, 0.3)
        latency, note, _ = strike(rec, player.play, NOTE_SECONDS)
        lat.append(latency)
        errors.append(pitch_error(note, s.note))
        player.stop()
    say("  first strikes: " + ", ".join(f"{s.pitch} {t * 1000:.1f} ms {e:+.2f} cents"
                                       for s, t, e in zip(STRINGS, lat, errors)))
    return max(lat), max(errors, key=abs)


def dropouts_per_minute(player, rec):
    """The eight strings in turn for DROPOUT_SECONDS of notes: the program's
    dropouts per minute, and the control's over the same stretches."""
    found, lost, notes = 0, 0, 0
    while notes * NOTE_SECONDS < DROPOUT_SECONDS:
        s = STRINGS[notes % len(STRINGS)]
        player.choose(s.pitch)
        wait_silent(rec, 0.2)
        _, note, start = strike(rec, player.play, NOTE_SECONDS)
        found += len(audio.dropouts(note))
        lost += len(audio.losses(rec.control(start, start + len(note))))
        player.stop()
        notes += 1
    minutes = notes * NOTE_SECONDS / 60
    return found / minutes, lost / minutes


def bench_clicks(player, rec, sound, row, load):
    """Ten rounds of clicks: median and worst of each kind, in row."""
    listener = clicks.Listener(player, rec, sound)
    try:
        listener.listen(rounds=10)
    except harness.TimeoutError_ as e:
        # The recording stopped coming (the tunnel's far server, held up by
        # a busy machine): the clicks heard until then stand.
        listener.trouble.append(f"the recording stalled: {e}")
    if listener.trouble:
        # The first few say what it was; the count says how often.
        say(f"  heard {len(listener.trouble)} troubles: " + "; ".join(listener.trouble[:3]))
    silence = listener.answers["after silence"]
    for kind, times in listener.answers.items():
        if times:  # none when no click of the kind was heard as it should be
            row[f"{load} {kind} median"] = statistics.median(times)
            row[f"{load} {kind} worst"] = max(times)
            # Later than a Play after silence (its median in the same run):
            # the recorder's own delay cancels out.
            if silence and kind != "after silence":
                later = [t - statistics.median(silence) for t in times]
                row[f"{load} {kind} later median"] = statistics.median(later)
                row[f"{load} {kind} later worst"] = max(later)


def bench_sound(player, rec, sound, row):
    """The sound figures of one program on one server, into row."""
    _, row["pitch_worst"] = strings_played(player, rec)
    for load in ["quiet", "busy"]:
        say(f"  dropouts and clicks, {load}")
        with harness.cores_kept_busy() if load == "busy" else contextlib.nullcontext():
            row[f"drop {load}"], row[f"control {load}"] = dropouts_per_minute(player, rec)
            bench_clicks(player, rec, sound, row, load)
    say("  CPU")
    row["cpu_sound"] = cpu_percent(player.pid, strike=player.play)
    player.stop()
    wait_silent(rec, 1.0)
    row["cpu_silent"] = cpu_percent(player.pid)


def bench_server(x, sound, first):
    """Strellan and fluidsynth on one sound server: two rows. With first,
    the start-up figures and the empty cache's memory and first strikes."""
    env = dict(os.environ, DISPLAY=x.name, XDG_CACHE_HOME=os.path.join(harness.build_dir(),
                                                                         "cache"), **sound.env())
    rec = sound.record(os.path.join(harness.build_dir(), f"{sound.name}.f32"))
    strellan, fluid = {}, {}
    try:
        if first:
            say(f"Strellan on {sound.name}: the first run, the pitch cache empty")
            shutil.rmtree(env["XDG_CACHE_HOME"], ignore_errors=True)
            run = Strellan(x, env, "bench-cold")
            time.sleep(0.5)  # start-up settles
            strellan["rss_start_cold"] = harness.rss_mib(run.pid)
            sound.wait_for_stream()
            strellan["lat_first_cold"], _ = strings_played(run, rec)
            run.exit()
            say("Strellan: start-up to window and to the SoundFont loaded")
            strellan["start"], strellan["ready"] = time_to_window(x, [LINUX], ROOT, env, 10,
                                                                  sound=True)
        say(f"Strellan on {sound.name}")
        run = Strellan(x, env, "bench-warm")
        time.sleep(0.5)
        strellan["rss_start"] = harness.rss_mib(run.pid)
        sound.wait_for_stream()
        bench_sound(run, rec, sound, strellan)
        for _ in range(100):
            run.play()
        time.sleep(0.5)
        strellan["rss_100"] = harness.rss_mib(run.pid)
        run.exit()

        say(f"fluidsynth on {sound.name}")
        player = FluidSynth(env)
        fluid["rss_start"] = harness.rss_mib(player.pid)
        sound.wait_for_stream("FluidSynth")
        bench_sound(player, rec, sound, fluid)
        for _ in range(100):
            player.play()
        time.sleep(0.5)
        fluid["rss_100"] = harness.rss_mib(player.pid)
        player.exit()
    finally:
        rec.stop()
    return strellan, fluid


def bench_wine(x):
    say("strellan.exe under Wine: start-up to window")
    # The end-to-end tests' prefix, made once and kept.
    wine = harness.Wine(x, os.path.join(ROOT, "build", "windows-x86", "wine-prefix"))
    wine.ensure_prefix()
    folder = os.path.join(harness.build_dir(), "bench-wine")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(EXE, folder)
    try:
        return {"start": time_to_window(x, ["wine", "strellan.exe"], folder, wine.env(), 3,
                                        timeout=300)[0]}
    finally:
        wine.shutdown()


def fmt(value, unit, scale=1.0, digits=1, signed=False):
    if value is None:
        return "n/a"
    return f"{value * scale:{'+' if signed else ''}.{digits}f} {unit}"


def table(rows, cols):
    print("| | " + " | ".join(c[0] for c in cols) + " |")
    print("|---" * (len(cols) + 1) + "|")
    for name, row in rows:
        print(f"| {name} | " + " | ".join(fmt(row.get(key), unit, scale, digits, signed)
                                          for _, key, unit, scale, digits, signed in cols)
              + " |")
    print()


def main():
    os.environ["STRELLAN_BUILD_DIR"] = os.path.join(ROOT, "build", "bench")
    os.makedirs(harness.build_dir(), exist_ok=True)
    x = harness.XServer().start()
    sound_rows, start_rows = [], []
    try:
        servers = [harness.PulseAudio(), harness.PulseAudioTunnel(), harness.PipeWire()]
        only = [arg for arg in sys.argv[1:] if not arg.startswith("-")]
        for server in [s for s in servers if not only or s.name in only]:
            server.start()
            try:
                strellan, fluid = bench_server(x, server, first=not sound_rows)
            finally:
                server.stop()
            sound_rows += [(f"Strellan, {server.name}", strellan),
                           (f"fluidsynth CLI, {server.name}", fluid)]
            start_rows += [(f"Strellan (Linux), {server.name}", strellan),
                           (f"fluidsynth CLI, {server.name}", fluid)]
        if "--no-wine" not in sys.argv:
            start_rows.append(("strellan.exe (Wine)", bench_wine(x)))
    finally:
        x.stop()

    table(start_rows, [
        ("start-up to window", "start", "ms", 1000, 0, False),
        ("start-up to window + SoundFont loaded", "ready", "ms", 1000, 0, False),
        ("RSS at start", "rss_start", "MiB", 1, 1, False),
        ("RSS at start, cache empty", "rss_start_cold", "MiB", 1, 1, False),
        ("RSS after 100 Plays", "rss_100", "MiB", 1, 1, False)])
    latencies = []
    for load in ["quiet", "busy"]:
        for kind in clicks.KINDS:
            latencies += [(f"{kind}, {load}, median", f"{load} {kind} median", "ms", 1000, 1, False),
                          ("worst", f"{load} {kind} worst", "ms", 1000, 1, False)]
    table(sound_rows, latencies)
    later = []
    for load in ["quiet", "busy"]:
        for kind in clicks.KINDS[1:]:
            later += [(f"{kind}, {load}, later than after silence, median",
                       f"{load} {kind} later median", "ms", 1000, 1, True),
                      ("worst", f"{load} {kind} later worst", "ms", 1000, 1, True)]
    table(sound_rows, later)
    table(sound_rows, [
        ("dropouts per minute, quiet", "drop quiet", "", 1, 1, False),
        ("the control's, quiet", "control quiet", "", 1, 1, False),
        ("dropouts per minute, cores busy", "drop busy", "", 1, 1, False),
        ("the control's, cores busy", "control busy", "", 1, 1, False),
        ("first Play->sound worst, cache empty", "lat_first_cold", "ms", 1000, 1, False),
        ("CPU sounding", "cpu_sound", "%", 1, 2, False),
        ("CPU silent", "cpu_silent", "%", 1, 2, False),
        ("worst pitch error of the 8 strings", "pitch_worst", "cents", 1, 2, True)])


if __name__ == "__main__":
    main()
