"""Analysis of recorded sound, the tests' own, with numpy alone: the pitch
of a note's fundamental, levels, where a note begins and where Stop is
heard, and dropouts."""

import math

import numpy
from numpy.lib.stride_tricks import sliding_window_view

RATE = 48000
SILENCE = 1e-4  # -80 dBFS


def db(x):
    return 20 * math.log10(max(x, 1e-12))


def peak_dbfs(samples):
    return db(float(numpy.max(numpy.abs(samples)))) if len(samples) else -240.0


def onset(samples, start=0, threshold=SILENCE):
    """Index of the first sample from start on above the threshold, or None."""
    loud = numpy.nonzero(numpy.abs(samples[start:]) > threshold)[0]
    return start + int(loud[0]) if len(loud) else None


def cents(f, ref):
    return 1200 * math.log2(f / ref) if f > 0 else float("inf")


def equal_temperament(note):
    return 440.0 * 2 ** ((note - 69) / 12)


# --- pitch ---------------------------------------------------------------------------
# The fundamental's own frequency, found as an instrument maker's bench
# would: the strongest peak of the spectrum within a semitone of the
# expected pitch (Hann window, the peak's bin refined by a parabola through
# its logarithm), then refined by how fast the fundamental's phase turns:
# demodulated at that frequency, its phase is measured in overlapping
# frames and the line through it gives what the frequency was off.

PHASE_FRAME = 0.25  # seconds: a few Hz wide, well clear of the next partial


def spectrum_peak(samples, low, high):
    n = len(samples)
    size = 1 << math.ceil(math.log2(8 * n))
    spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(n), size))
    bins = numpy.arange(len(spectrum)) * RATE / size
    band = numpy.nonzero((bins >= low) & (bins <= high))[0]
    k = int(band[numpy.argmax(spectrum[band])])
    a, b, c = numpy.log(spectrum[k - 1:k + 2] + 1e-30)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / size


def fundamental(samples, expected):
    """The frequency of the fundamental of a steady note whose pitch is
    within a semitone of expected, in Hz."""
    x = numpy.asarray(samples, dtype=numpy.float64)
    f0 = spectrum_peak(x, expected * 2 ** (-1 / 12), expected * 2 ** (1 / 12))
    n = int(PHASE_FRAME * RATE)
    turned = x * numpy.exp(-2j * numpy.pi * f0 * numpy.arange(len(x)) / RATE)
    frames = sliding_window_view(turned, n)[::n // 2] @ numpy.hanning(n)
    middles = (numpy.arange(len(frames)) * (n // 2) + n / 2) / RATE
    slope = numpy.polyfit(middles, numpy.unwrap(numpy.angle(frames)), 1, w=numpy.abs(frames))[0]
    return f0 + slope / (2 * numpy.pi)


def pure_tone(samples, hz):
    """Whether samples hold a tone of hz alone: nine tenths of their power
    within 20 Hz of it (a dropout or two of the tone spread a little of it
    elsewhere; another sound beside it, much more)."""
    x = numpy.asarray(samples, dtype=numpy.float64)
    if len(x) < RATE // 10:
        return False
    power = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x)))) ** 2
    bins = numpy.arange(len(power)) * RATE / len(x)
    return power[numpy.abs(bins - hz) <= 20].sum() >= 0.9 * power.sum() > 0


# --- what a click changes --------------------------------------------------------------

def attack_at(samples, attack):
    """Where in samples a note begins that begins as attack does (its first
    milliseconds heard after silence): the best match of the two shapes,
    and how good it is (normalized correlation). Over a note that sounds
    on, the new one's attack still stands out in shape."""
    windows = sliding_window_view(numpy.asarray(samples, dtype=numpy.float64), len(attack))
    match = windows @ attack / (numpy.linalg.norm(windows, axis=1) * numpy.linalg.norm(attack)
                                + 1e-12)
    k = int(numpy.argmax(match))
    return k, float(match[k])


# A note that sounds on, one pitch, is well predicted a period on from
# itself (a long-term predictor, as speech coders have: three taps around
# the period, for a period that is no whole number of samples).
PERIODS = (0.0025, 0.025)  # seconds: E4's period down to below F#1's
PREDICTED = 0.1  # seconds of the note before, that the predictor is fitted on


def predictor(samples, before):
    """The predictor of the note of one pitch that sounds in the PREDICTED
    seconds up to before: (lag, taps)."""
    x = numpy.asarray(samples, dtype=numpy.float64)
    note = x[before - int(PREDICTED * RATE):before]
    lags = range(int(PERIODS[0] * RATE), int(PERIODS[1] * RATE))
    lag = max(lags, key=lambda d: numpy.dot(note[d:], note[:-d]) /
              (numpy.linalg.norm(note[d:]) * numpy.linalg.norm(note[:-d]) + 1e-12))
    past = numpy.stack([x[before - len(note) - lag - t:before - lag - t] for t in (-1, 0, 1)],
                       axis=1)
    return lag, numpy.linalg.lstsq(past, note, rcond=None)[0]


def unpredicted(samples, lag, taps, begin):
    """samples from begin on, less what the predictor makes of them a
    period before: what in them is not that note."""
    x = numpy.asarray(samples, dtype=numpy.float64)
    past = numpy.stack([x[begin - lag - t:len(x) - lag - t] for t in (-1, 0, 1)], axis=1)
    return x[begin:] - past @ taps


def departure(samples, before, note, up_db=12, spoilt=()):
    """Where samples stop being the note of one pitch that sounds in the
    first before of them (note: its predictor): the first millisecond from there whose error
    of prediction stands up_db over the worst of the note before. None
    when it never does. Over a sounding note a new one is heard from its
    first milliseconds on, faded in or not, where its shape alone matches
    as well a period or two later. What the note before lost in the
    server (spoilt: (seconds into samples, how long)) is no part of its
    sound: the errors it makes, there and a period on, are left out."""
    ms, fit = RATE // 1000, int(PREDICTED * RATE)
    error = unpredicted(samples, *note, before - fit)
    level = numpy.sqrt(sliding_window_view(error * error, ms).mean(axis=1))
    for t, n in spoilt:
        first = int(t * RATE) - (before - fit) - ms
        level[max(first, 0):max(first + int(n * RATE) + note[0] + 2 * ms + 1, 0)] = 0
    above = numpy.nonzero(level[fit:] > level[:fit - ms].max() * 10 ** (up_db / 20))[0]
    return before + int(above[0]) + ms - 1 if len(above) else None


def levels(samples, window):
    """The RMS level of each stretch of window samples, a millisecond apart."""
    x = numpy.asarray(samples, dtype=numpy.float64)
    if len(x) < window:
        return numpy.array([])
    return numpy.sqrt(sliding_window_view(x * x, window)[::RATE // 1000].mean(axis=1))


def envelope(samples, window):
    """The peak level of each stretch of window samples, one per sample."""
    return sliding_window_view(numpy.abs(samples), window).max(axis=1)


def fall(samples, start, level, down_db, window):
    """The index from start on from which the next window samples (a
    period of the note, at least) all lie down_db below level, or None."""
    below = numpy.nonzero(envelope(samples[start:], window) < level * 10 ** (-down_db / 20))[0]
    return start + int(below[0]) if len(below) else None


# --- dropouts ------------------------------------------------------------------------
# What a listener hears as a click inside a sounding note: the sound server
# had nothing from the stream in time (a run of exact digital silence) or
# skipped some of it (a jump in the waveform). Found in the waveform alone.

GAP_SECONDS = 0.001  # the shortest silence that counts
# A jump is told by linear prediction, as audio restoration finds clicks: a
# sounding note is well predicted from its last few samples (an
# autoregressive model fitted block by block), a splice of two moments of
# it is not. The error of prediction is noise-like; a jump stands far out
# of it, and clear of the faintest steps, which nobody hears in a note.
PREDICTOR_ORDER = 12
PREDICTOR_BLOCK = 960  # 20 ms
JUMP_SIGMAS = 12
JUMP_FLOOR = 0.002  # -54 dBFS


def silences(x, min_length):
    """(start, length) of the runs of exact zeros of at least min_length
    samples that sound follows."""
    zero = numpy.concatenate(([0], (x == 0.0).astype(numpy.int8), [0]))
    edges = numpy.diff(zero)
    starts, ends = numpy.nonzero(edges == 1)[0], numpy.nonzero(edges == -1)[0]
    return [(int(s), int(e - s)) for s, e in zip(starts, ends)
            if e - s >= min_length and e < len(x)]


def jumps(x):
    """Indices where the waveform jumps: where its prediction from the
    samples before fails by far more than it does around there. The
    predictor is fitted again without the samples it failed on, so that
    a cut in a block does not skew it for the rest of the block."""
    p, found = PREDICTOR_ORDER, []
    for begin in range(p, len(x) - PREDICTOR_BLOCK + 1, PREDICTOR_BLOCK):
        block = x[begin - p:begin + PREDICTOR_BLOCK]
        past, now = sliding_window_view(block[:-1], p), block[p:]
        keep = numpy.ones(len(now), dtype=bool)
        for _ in range(4):
            coefficients = numpy.linalg.lstsq(past[keep], now[keep], rcond=None)[0]
            error = numpy.abs(now - past @ coefficients)
            sigma = 1.4826 * numpy.median(error[keep])  # the error's spread, robustly
            far = (error > JUMP_SIGMAS * sigma) & (error > JUMP_FLOOR)
            if not far.any():
                break
            # Without what it failed on and the predictions that lean on it.
            keep &= ~numpy.convolve(far, numpy.ones(2 * p + 1), "same").astype(bool)
            if keep.sum() < len(now) // 2:
                break
        found += [begin + int(i) for i in numpy.nonzero(far)[0]]
    # One jump throws the next few predictions too: count it once.
    return [i for k, i in enumerate(found) if k == 0 or i - found[k - 1] > p]


def losses(samples, skip=0):
    """Every dropout in samples from skip on: (where in seconds, how long in
    seconds), 0 s for a jump."""
    body = numpy.asarray(samples[skip:], dtype=numpy.float64)
    found = silences(body, int(GAP_SECONDS * RATE))
    # A silence's own edges are no jumps of their own.
    found += [(i, 0) for i in jumps(body)
              if not any(s - PREDICTOR_ORDER <= i <= s + n + PREDICTOR_ORDER for s, n in found)]
    return sorted(((skip + s) / RATE, n / RATE) for s, n in found)


def dropouts(note):
    """Every dropout in a note's samples, from just after its attack to where
    it is cut."""
    return losses(note, int(0.01 * RATE))


def within(found, lost):
    """Those of found (dropouts of one stream) that lie wholly within what
    lost (another stream's, recorded beside it) says was lost: a gap inside
    a gap, give or take the predictor's reach; a jump at a jump or inside
    a gap, give or take a block of the predictor (a cut in a block leaves
    the prediction of the rest of it poorer, so a jump beside a cut is
    told only to the block)."""
    def reach(n):
        return (PREDICTOR_ORDER if n else PREDICTOR_BLOCK) / RATE
    return [(t, n) for t, n in found
            if any(s - reach(n) <= t and t + n <= s + m + reach(n) for s, m in lost)]


def longest_clear(samples, lost, skip=0):
    """The longest stretch of samples from skip on that a predictor block
    keeps clear of every stretch in lost ((where, how long) in seconds):
    where a note is measured when the server lost some of it."""
    cuts = sorted((int(t * RATE) - PREDICTOR_BLOCK, int((t + n) * RATE) + PREDICTOR_BLOCK)
                  for t, n in lost)
    best, begin = (skip, skip), skip
    for cut_begin, cut_end in cuts + [(len(samples), len(samples))]:
        if cut_begin - begin > best[1] - best[0]:
            best = (begin, cut_begin)
        begin = max(begin, cut_end)
    return samples[best[0]:best[1]]


def describe_dropouts(name, found):
    return f"{name}: " + ", ".join(
        f"{'a gap of %.1f ms' % (n * 1000) if n else 'a jump'} at {t * 1000:.1f} ms"
        for t, n in found)
