#!/usr/bin/env python3
"""Strellan's soak: many clicks of every kind with every core kept busy,
on each kind of sink a listener has: PulseAudio's null sink, which rewinds
for a write into what it has mixed ahead; PulseAudio's tunnel sink, which
never does (as Bluetooth headphones and network sinks); and PipeWire.

Each round clicks as the sound tests do (tests/e2e/clicks.py): a Play
after silence, a Play over another string and over the same string, Stop,
a Play 100 ms after Stop, and Stop; each click is timed and searched for
gaps, jumps and dips as they search it, with shorter notes. 200 rounds a
sink (STRELLAN_SOAK_ROUNDS says otherwise): 200 clicks of every kind, 400
Stops. Prints, for each sink, how many clicks of each kind were heard and
how much later than a Play after silence (median, worst), and every
trouble found, each with where it was in which recording (kept under
build/soak for listening). Exits 1 when anything was found. Sinks named
as arguments (pulseaudio, pulseaudio-tunnel, pipewire) are soaked alone.
"""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import bench  # noqa: E402
import clicks  # noqa: E402
import harness  # noqa: E402

ROUNDS = int(os.environ.get("STRELLAN_SOAK_ROUNDS", "200"))
NOTE = 0.3  # seconds: each click's own analysis reaches 250 ms past it


def soak(x, sound):
    """One sink: the listener, after its rounds."""
    env = dict(os.environ, DISPLAY=x.name, **sound.env(),
               XDG_CACHE_HOME=os.path.join(harness.build_dir(), "cache"))
    rec = sound.record(os.path.join(harness.build_dir(), f"{sound.name}.f32"))
    try:
        run = bench.Strellan(x, env, f"soak-{sound.name}")
        sound.wait_for_stream()
        listener = clicks.Listener(run, rec, sound, note=NOTE)
        with harness.cores_kept_busy():
            listener.listen(ROUNDS)
        run.exit()
    finally:
        rec.stop()
    return listener


def report(name, listener):
    base = statistics.median(listener.answers["after silence"])
    print(f"\n{name}: {ROUNDS} rounds, both cores busy; later than a Play after silence "
          f"(its median, {base * 1000:.1f} ms on the recording's clock)")
    for kind, times in listener.answers.items():
        later = [(t - base) * 1000 for t in times]
        figures = (f"median {statistics.median(later):+6.1f} ms, worst {max(later):+6.1f} ms"
                   if later else "")
        print(f"  {kind:22} {len(times):4} heard  {figures}")
    if listener.rewrites is not None:
        print(clicks.describe({}, listener))
    print(f"  {len(listener.trouble)} troubles" + "".join(
        f"\n    {trouble}" for trouble in listener.trouble))


def main():
    os.environ["STRELLAN_BUILD_DIR"] = os.path.join(bench.ROOT, "build", "soak")
    os.makedirs(harness.build_dir(), exist_ok=True)
    x = harness.XServer().start()
    found = 0
    try:
        for sound in [harness.PulseAudio(), harness.PulseAudioTunnel(), harness.PipeWire()]:
            if sys.argv[1:] and sound.name not in sys.argv[1:]:
                continue
            bench.say(f"{sound.name}: {ROUNDS} rounds of clicks")
            sound.start()
            try:
                listener = soak(x, sound)
            finally:
                sound.stop()
            report(sound.name, listener)
            found += len(listener.trouble)
    finally:
        x.stop()
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
