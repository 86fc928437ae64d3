"""The two rules every sustain loop is held to, on the files as a player reads them (written
apart from the sampler's own code, so that each checks the other):

- a click: the step across the wrap (from the loop's last sample back to its first) is at least
  8 times the median sample-to-sample movement around it and at least 2 % of the level around it,
  on any channel;
- in tune: the loop is within 0.25 cents of a whole number of the sound's periods, measured over
  the loop's span."""

import re

import numpy as np

CLICK_MOVEMENT = 8.0
CLICK_LEVEL = 0.02
NEIGHBOURHOOD = 32
MOST_CENTS = 0.25


def sfz_loops(path):
    """{sample path: (loop_start, loop_end)} for the regions of an SFZ that loop (end inclusive)."""
    loops = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("<region>") or "loop_mode=loop_continuous" not in line:
                continue
            opcodes = dict(re.findall(r"(\w+)=(\S+)", line.split("sample=")[0]))
            loops[line.split("sample=", 1)[1].strip()] = (int(opcodes["loop_start"]), int(opcodes["loop_end"]))
    return loops


def clicks(audio, start, end):
    """True when the wrap from `end` (inclusive) back to `start` clicks on any channel of audio
    (frames x channels)."""
    side = min(NEIGHBOURHOOD, (end - start + 1) // 2)
    for channel in audio.T:
        played = np.concatenate([channel[end + 1 - side:end + 1], channel[start:start + side]])
        moves = np.abs(np.diff(played))
        moves = np.delete(moves, side - 1)   # the wrap itself
        step = abs(channel[start] - channel[end])
        if step >= CLICK_MOVEMENT * np.median(moves) and step >= CLICK_LEVEL * np.max(np.abs(played)) and step > 0:
            return True
    return False


def cents_from_whole_periods(audio, start, end, rate, frequency):
    """How far the loop [start, end] is from a whole number of the sound's periods, in cents:
    the periods measured over the loop's own span, where the sound before the loop comes back
    to itself (the autocorrelation peak nearest that many rough periods, between samples by a
    parabola). For a sound that is not strictly periodic (an ensemble) that is the span over
    which it repeats best."""
    length = end - start + 1
    x = audio[max(0, start - length):end + 1]
    reach = max(2, int(rate / frequency / 4))
    lags = [lag for lag in range(length - reach, length + reach + 1) if 0 < lag < len(x) - 1]

    def similarity(lag):
        a, b = x[:-lag], x[lag:]
        return np.sum(a * b) / np.sqrt(np.sum(a * a) * np.sum(b * b))

    values = [similarity(lag) for lag in lags]
    best = int(np.argmax(values[1:-1])) + 1
    a, b, c = values[best - 1], values[best], values[best + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c < 0 else 0.0
    return 1200.0 * np.log2(length / (lags[best] + shift))
