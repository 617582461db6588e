"""The clicks that change what sounds, as a guitarist hears them: each
timed on the recording's own clock, against a Play after silence in the
same run (so that the recorder's own delay cancels out), and what comes
of it searched for gaps, jumps and dips.

A Play after silence is heard at its first audible sample; a Play over a
note, where the new note's attack (its first 25 ms as heard after silence)
best matches; Stop, where the level is 20 dB below the note's.
"""

import statistics
import time

import numpy

import audio
import harness
from harness import wait_for

RATE = audio.RATE
ATTACK = RATE // 40  # the part of a note's attack matched over another note
NOTE = 0.9  # seconds a note sounds before the next click, unless said
# How far from a click a write of it lands, at the most (a slow answer
# of the server's, or a busy machine, included), and how far apart the
# server's clock and the test's may be read.
REWRITE_REACH = 0.08
CLOCK_SLACK = 0.02
# Of a sounding note, to tell a new one from it (audio.departure).
BEFORE = int((audio.PREDICTED + audio.PERIODS[1] + 0.005) * RATE)
WINDOW = int(0.013 * RATE)  # a period of the lowest string played here (E2), at least

KINDS = ["after silence", "over another string", "over the same string", "Stop",
         "100 ms after Stop"]


class Listener:
    """One run of a player (Strellan, or a stand-in with the same clicks),
    recorded; the answers to its clicks, in seconds after each click, by
    kind, and the trouble heard around them."""

    def __init__(self, player, rec, sound, note=NOTE):
        self.player, self.rec, self.sound, self.note = player, rec, sound, note
        self.answers = {kind: [] for kind in KINDS}
        self.attacks = {}
        self.trouble = []
        self.losses = []  # (when clicked, its kind, what was lost where in the recording)
        self.rewrites, self.seams = None, 0
        self.clicks = []  # (when, kind)

    def since(self, acted, index):
        return index / RATE - self.rec.index_at(acted) / RATE

    def wait_silent(self, seconds):
        n = int(seconds * RATE)
        wait_for(lambda: self.rec.frames() > n and
                 audio.peak_dbfs(self.rec.samples(self.rec.frames() - n)) < -100,
                 "silence", timeout=30)

    def heard(self, kind, acted, index):
        self.clicks.append((acted, kind))
        self.answers[kind].append(self.since(acted, index))
        self.rec.wait_for_frames(index + int(self.note * RATE), f"{kind} to sound on")
        return index

    def after_silence(self, string):
        """A Play after silence; its attack kept for the clicks over it."""
        self.player.choose(string)
        self.wait_silent(1.0)
        acted = self.player.play()
        mark = self.rec.index_at(acted) - RATE // 100
        start = wait_for(lambda: self.rec.onset(mark), f"{string} after silence")
        self.rec.wait_for_frames(start + ATTACK, "its attack")
        self.attacks.setdefault(string, self.rec.samples(start, start + ATTACK))
        return self.heard("after silence", acted, start)

    def over(self, kind, string):
        """A Play over a sounding note of one pitch: when the new one is
        heard (where the sound stops being the old note alone), that it is
        the string played, and whether the one that sounds on dips."""
        acted = self.player.play()
        click = self.rec.index_at(acted)
        self.rec.wait_for_frames(click + RATE // 5, "200 ms after the click")
        begin = click - RATE // 100
        # The note before as the sink played it: what the server lost of it
        # is left out, what the program lost is heard (clean() below).
        spoilt = self.losses_between(begin - BEFORE, begin)[1]
        heard = self.rec.samples(begin - BEFORE, click + RATE // 5)
        lag, taps = audio.predictor(heard, BEFORE)
        at = audio.departure(heard, BEFORE, (lag, taps), spoilt=spoilt)
        where = f"{kind} at {click / RATE:.3f} s into {self.rec.path}"
        if at is None:
            self.trouble.append(f"{where}: nothing but the note before heard")
            at = BEFORE
        start = begin - BEFORE + at
        # Over another pitch the new attack is matched where the note before
        # is taken out of what was heard (its predictor does the same to the
        # attack): a loud note that rings on no longer dilutes the match,
        # and an attack that lost its first milliseconds no longer passes.
        # Over its own pitch the predictor would take out the new note too.
        attack, near = self.attacks[string], (at - RATE // 200, at + RATE // 50 + ATTACK)
        if kind == "over another string":
            new = audio.unpredicted(heard[:near[1]], lag, taps, near[0])
            attack = audio.unpredicted(numpy.concatenate([numpy.zeros(lag + 1), attack]), lag,
                                       taps, lag + 1)
            bound = 0.8
        else:
            new, bound = heard[near[0]:near[1]], 0.7
        match = audio.attack_at(new, attack)[1]
        if match < bound:
            self.trouble.append(f"{where}: no attack of {string} heard (best match {match:.2f})")
        # The note that sounds on, from the click up to the new attack:
        # what the attack itself does to it is the synthesizer's.
        before = audio.levels(self.rec.samples(click - RATE // 10, click), WINDOW)
        during = audio.levels(self.rec.samples(click, start), WINDOW)
        if len(during) and min(before) > 0 and audio.db(min(during) / min(before)) < -3:
            self.trouble.append(f"{kind}: the note that sounds on dips "
                                f"{audio.db(min(during) / min(before)):.1f} dB")
        self.clean(kind, acted, begin - BEFORE, start + RATE // 4)
        return self.heard(kind, acted, start)

    def stop(self):
        """Stop: when the note is 20 dB down, and that it fades, not cut."""
        acted = self.player.stop()
        self.clicks.append((acted, "Stop"))
        click = self.rec.index_at(acted)
        self.rec.wait_for_frames(click + RATE // 5, "200 ms after Stop")
        level = float(max(abs(self.rec.samples(click - RATE // 20, click))))
        quiet = audio.fall(self.rec.samples(click - RATE // 100, click + RATE // 5), 0, level, 20,
                           WINDOW)
        if quiet is None:
            self.trouble.append("Stop: not 20 dB down within 200 ms")
            return acted
        self.clean("Stop", acted, click - RATE // 20, click - RATE // 100 + quiet + RATE // 20)
        self.answers["Stop"].append(self.since(acted, click - RATE // 100 + quiet))
        return acted

    def losses_between(self, begin, end):
        """Every loss between begin and end, (seconds from begin, how long),
        and those of them that the server made (see SoundServer.excused)."""
        found = audio.losses(self.rec.samples(begin, end))
        lost = (harness.control_losses(self.sound, self.rec, begin, end) or []) + \
            self.sound.late_cycles(self.rec, begin, end)
        return found, self.sound.excused(found, lost)

    def clean(self, kind, acted, begin, end):
        """What was lost between begin and end but what the control lost too
        (where the server excuses that), kept for judge()."""
        found, theirs = self.losses_between(begin, end)
        found = [(begin / RATE + t, n) for t, n in found if (t, n) not in theirs]
        if found:
            self.losses.append((acted, kind, found))

    def judge(self):
        """The trouble heard around the clicks. Where the recording is not
        what the sink played, the server's account is heard beside it: a
        click whose writes the sink took back in full shows, once a write,
        a jump where the sink's first mix gives way to the new one, within
        REWRITE_REACH of the click; a write that the sink took back less of
        than it was asked landed that much late, cut."""
        account = self.sound.rewrites()
        if account is not None:  # this run's writes alone
            first, last = self.clicks[0][0], self.clicks[-1][0]
            account = [r for r in account
                       if first - CLOCK_SLACK <= r.at <= last + REWRITE_REACH]
        self.rewrites = account
        for acted, kind, found in self.losses:
            click = self.rec.index_at(acted) / RATE
            ours = [r for r in account or [] if acted - CLOCK_SLACK <= r.at <= acted + REWRITE_REACH]
            if ours and all(r.taken == r.asked for r in ours):
                seams = [d for d in found if d[1] == 0 and abs(d[0] - click) <= REWRITE_REACH]
                found = [d for d in found if d not in seams[:len(ours)]]
                self.seams += min(len(seams), len(ours))
            if found:
                self.trouble.append(audio.describe_dropouts(
                    f"{kind} at {click:.3f} s into {self.rec.path} (from the click)",
                    [(t - click, n) for t, n in found]))
        for r in account or []:
            if r.taken < r.asked:
                acted, kind = max([c for c in self.clicks if c[0] <= r.at + CLOCK_SLACK],
                                  default=(r.at, "no click"))
                self.trouble.append(
                    f"{kind}: a write landed {(r.asked - r.taken) / self.sound.rate * 1000:.1f} ms "
                    f"late, by the server: its sink took back {r.taken} of {r.asked} frames, "
                    f"{(r.at - acted) * 1000:.0f} ms after the click")

    def round(self):
        """Each click once: E2 after silence, then over itself; A2 over it;
        Stop; E2 100 ms after Stop; and Stop. Each Play over a note sounds
        over one pitch."""
        self.after_silence("E2")
        self.over("over the same string", "E2")
        self.player.choose("A2")
        self.over("over another string", "A2")
        stopped = self.stop()
        self.player.choose("E2")
        wait_for(lambda: time.monotonic() >= stopped + 0.1, "100 ms after Stop", interval=0.005)
        acted = self.player.play()
        start = wait_for(lambda: self.rec.onset(self.rec.index_at(acted) - RATE // 100),
                         "E2 after Stop")
        self.clean("100 ms after Stop", acted, start, start + RATE // 4)
        self.heard("100 ms after Stop", acted, start)
        self.stopped = self.stop()

    def listen(self, rounds):
        """A2 after silence first, for its attack; then the rounds. The
        answers, later than the median Play after silence, in seconds."""
        self.after_silence("A2")
        self.player.stop()
        for _ in range(rounds):
            self.round()
        self.judge()
        base = statistics.median(self.answers["after silence"])
        return {kind: [t - base for t in times] for kind, times in self.answers.items()}


def describe(late, listener=None):
    """The clicks' lateness by kind; and, where the server gave its account
    of the writes into what its sink had mixed, that account."""
    lines = [f"  {kind:22} " + " ".join(f"{t * 1000:+6.1f}" for t in times) + " ms"
             for kind, times in late.items()]
    account = listener.rewrites if listener else None
    if account is not None:
        lines.append(f"  the server: {len(account)} writes into what its sink had mixed, "
                     f"{sum(r.taken == r.asked for r in account)} taken back in full, "
                     f"{listener.seams} heard where its first mix ends")
    return "\n".join(lines)
