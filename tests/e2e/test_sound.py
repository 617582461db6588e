"""What the Linux program really sounds (with no sound at all, see
test_linux.NoDevice): the real program on a private sound server with a
null sink, its monitor recorded and analysed as a guitarist listens.
STRELLAN_SOUND_SERVER names the server: PulseAudio, or PipeWire with
pipewire-pulse, as Debian's desktops run it, each with its sink at a
desktop's latency; the clicks also on PulseAudio's tunnel sink, which
never rewinds, recorded on the server at its far end (Clicks).

A reference tone is only useful if it is in tune and clean: every string's
fundamental, from 150 ms to 1.65 s after its attack (where the server lost
a stretch of every client, in the longest part of that which it did not),
must lie within half a cent of equal temperament (A4 = 440 Hz), from the
first Play with nothing measured yet, again with the pitch cache warm, and
on a sink at 44.1 kHz; and no note that is recorded may hold a dropout, a
gap of silence or a jump in its waveform, with the machine quiet or its
cores kept busy. What a click changes must be heard at once, with neither a
dropout nor a dip of the note that sounds on (clicks.py). On PipeWire and
through the tunnel a dropout is excused where the control client beside
the program lost the same stretch at the same moment
(harness.assert_clean); on PulseAudio's own sink nothing is.
"""

import os
import shutil
import sys
import unittest

import audio
import clicks
import harness
import scenarios
from harness import wait_for

LINUX = os.environ.get("STRELLAN_LINUX", "")

x_server = None
sound = None
LAYOUT = None


IN_TUNE_CENTS = 0.5
# How much later than a Play after silence a click may be heard: room for
# a loaded machine, and far less than the server holds (500 ms), which a
# click that waited behind it would take.
PROMPT_SECONDS = 0.06


def cache_dir():
    """The program's XDG cache for these tests, never the user's."""
    return os.path.join(harness.build_dir(), "e2e", f"sound-cache-{harness.SOUND_SERVER}")


def setUpModule():
    global x_server, sound, LAYOUT
    x_server, LAYOUT = harness.set_up_module()
    sound = harness.sound_server().start()
    unittest.addModuleCleanup(sound.stop)


class Player:
    """Strellan's clicks, as clicks.Listener makes them."""

    def __init__(self, run):
        self.run = run

    def choose(self, string):
        self.run.click(string)

    def play(self):
        return self.run.press("Play")

    def stop(self):
        return self.run.press("Stop")


class SoundTest(unittest.TestCase):
    """What every sound test starts with: the program, and the sink
    recorded."""

    def start(self):
        launch = harness.launcher([LINUX], x_server, dict(XDG_CACHE_HOME=cache_dir(), **sound.env()), stderr_name="stderr.txt")
        run = harness.Run(x_server, LAYOUT, f"sound-{sound.name}-" + scenarios.test_id(self),
                          launch, log=False)
        self.addCleanup(run.kill)
        sound.wait_for_stream()
        return run

    def record(self):
        rec = sound.record(os.path.join(harness.build_dir(), "e2e",
                                        f"sound-{sound.name}-{scenarios.test_id(self)}.f32"))
        self.addCleanup(rec.stop)
        return rec

    def play_and_measure(self, run, rec, name, seconds=1.6):
        """Clicks Play and returns the note's samples from its onset on,
        which must hold no dropout, and what the server lost of them (see
        harness.assert_clean)."""
        mark = rec.frames()
        run.click("Play")
        start = wait_for(lambda: rec.onset(mark), f"{name} to sound")
        rec.wait_for_frames(start + int(seconds * audio.RATE), f"{name} to be recorded")
        return harness.assert_clean(self, sound, rec, name, start, int(seconds * audio.RATE))


class Sounding(SoundTest):

    def measure_every_string(self):
        """Each string played once: (pitch name, Hz, cents off, peak dBFS)."""
        rec = self.record()
        run = self.start()
        # A string that fails ends its run here, not with the test: the
        # next rate or cache must not hear it, nor find two windows.
        try:
            results = []
            for s in LAYOUT.strings:
                run.click(s.pitch)
                note_samples, lost = self.play_and_measure(run, rec, s.pitch, seconds=1.65)
                run.click("Stop")
                wait_for(lambda: audio.peak_dbfs(rec.samples(rec.frames() - audio.RATE // 20))
                         < -100, "silence after Stop")
                ref = audio.equal_temperament(s.note)
                f = audio.fundamental(
                    audio.longest_clear(note_samples, lost, int(0.15 * audio.RATE)), ref)
                results.append((s.pitch, f, audio.cents(f, ref), audio.peak_dbfs(note_samples)))
            run.click("Exit")
            self.assertEqual(run.wait_exit(), 0)
            self.assertEqual(run.stdout(), b"")
            return results
        finally:
            run.kill()
            rec.stop()

    def check_every_string(self, heading):
        results = self.measure_every_string()
        report = "\n".join(f"  {s:4} {f:8.3f} Hz {c:+6.2f} cents peak {p:+6.1f} dBFS"
                           for s, f, c, p in results)
        print(f"\n{sound.name}, {heading}:\n{report}", file=sys.stderr)
        for string, f, c, p in results:
            self.assertLessEqual(abs(c), IN_TUNE_CENTS, f"{string}\n{report}")
            self.assertTrue(-12.0 <= p <= -3.0, f"{string} level\n{report}")

    def test_every_string_in_tune_with_the_cache_empty_then_warm_and_at_44_1_khz(self):
        shutil.rmtree(cache_dir(), ignore_errors=True)
        for rate, cache in [(48000, "empty"), (48000, "warm"), (44100, "warm")]:
            with self.subTest(rate=rate, cache=cache):
                if rate != sound.rate:
                    sound.restart(rate=rate)
                self.check_every_string(f"{rate} Hz sink, cache {cache}")
                # What was measured is kept for the next run.
                self.assertTrue(os.listdir(os.path.join(cache_dir(), "strellan")))
        sound.restart(rate=48000)

    def test_every_string_clean_and_in_tune_with_both_cores_busy(self):
        with harness.cores_kept_busy():
            self.check_every_string(f"{os.cpu_count()} cores kept busy")

    def test_a_radio_click_alone_sounds_nothing(self):
        rec = self.record()
        run = self.start()
        mark = rec.frames()
        for string in ["A2", "E4", "F#1"]:
            run.click(string)
        # A wrong sound would start within milliseconds: a second of the
        # recording after the clicks must hold none.
        rec.wait_for_frames(rec.frames() + audio.RATE, "a second of recording after the clicks")
        self.assertIsNone(rec.onset(mark))
        # The clicks did land: Play sounds the last string chosen.
        note, _ = self.play_and_measure(run, rec, "F#1")
        ref = audio.equal_temperament(LAYOUT.by_pitch["F#1"].note)
        self.assertLess(abs(audio.cents(audio.fundamental(note[int(0.3 * audio.RATE):], ref), ref)),
                        50)
        run.click("Exit")
        self.assertEqual(run.wait_exit(), 0)

    def test_every_way_of_ending_exits_0_and_leaves_no_sound(self):
        for way, end in scenarios.ways_of_ending(x_server).items():
            with self.subTest(way=way):
                rec = self.record()
                run = self.start()
                self.play_and_measure(run, rec, "E2", seconds=0.3)
                end(run)
                self.assertEqual(run.wait_exit(), 0)
                ended = rec.frames()
                rec.wait_for_frames(ended + int(0.8 * audio.RATE), "a while after the end")
                tail = rec.samples(ended + int(0.3 * audio.RATE))
                self.assertLess(audio.peak_dbfs(tail), -80, way)


class Clicks(SoundTest):
    """Also run on a sink that never rewinds (harness.PulseAudioTunnel)."""

    def check_clicks(self, heading):
        """Three rounds of clicks: each heard at once and cleanly, and what
        Stop leaves silent."""
        rec = self.record()
        run = self.start()
        listener = clicks.Listener(Player(run), rec, sound)
        late = listener.listen(rounds=3)
        print(f"\n{sound.name}, {heading}, later than a Play after silence:\n"
              f"{clicks.describe(late, listener)}", file=sys.stderr)
        self.assertEqual(listener.trouble, [])
        for kind, times in late.items():
            # A Play after silence is the measure, not a click judged by it.
            for t in times if kind != "after silence" else []:
                self.assertLessEqual(t, PROMPT_SECONDS, f"{kind}\n{clicks.describe(late)}")
        # From 0.1 s after the last Stop, nothing of the note, its reverb
        # included, is left.
        after = rec.index_at(listener.stopped) + audio.RATE // 10
        rec.wait_for_frames(after + int(0.3 * audio.RATE), "0.4 s after Stop")
        self.assertLess(audio.peak_dbfs(rec.samples(after, after + int(0.3 * audio.RATE))), -60)
        run.click("Exit")
        self.assertEqual(run.wait_exit(), 0)

    def test_every_click_heard_at_once_and_cleanly(self):
        self.check_clicks("the machine quiet")

    def test_every_click_heard_at_once_and_cleanly_with_both_cores_busy(self):
        with harness.cores_kept_busy():
            self.check_clicks(f"{os.cpu_count()} cores kept busy")


if __name__ == "__main__":
    unittest.main()
