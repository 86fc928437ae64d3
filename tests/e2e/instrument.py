"""The instrument for the end-to-end session: piano notes rendered by fluidsynth at twelve
velocities, in shuffled order, each given time to die away, then two more that arrive after the
matrix is full."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio_fixtures as fx  # noqa: E402

VELOCITIES = [44, 52, 60, 68, 76, 84, 92, 100, 108, 116, 122, 127]
PLAY_ORDER = [6, 1, 10, 3, 8, 0, 11, 5, 2, 9, 4, 7]
EXTRA = [96, 70]          # played after the twelfth: the full matrix must ignore them
SPACING = 1.4
NOTE_LENGTH = 0.25
LEAD_IN = 0.8


def render(path, rate=48000, count=None):
    velocities = ([VELOCITIES[i] for i in PLAY_ORDER] + EXTRA)[:count]
    notes = [(LEAD_IN + n * SPACING, NOTE_LENGTH, 60, v) for n, v in enumerate(velocities)]
    midi = os.path.splitext(path)[0] + ".mid"
    fx.write_midi(midi, notes)
    fx.render_with_fluidsynth(midi, path, rate=rate, gain=1.2)
    return notes


def duration(count=None):
    notes = len(VELOCITIES) + len(EXTRA) if count is None else count
    return LEAD_IN + notes * SPACING + 1.0
