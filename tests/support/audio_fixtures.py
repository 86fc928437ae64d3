"""Shared helpers for the Python end-to-end tests: MIDI files, fluidsynth renders, WAV I/O."""

import os
import struct
import subprocess
import wave

import numpy as np

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def _variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def write_midi(path, notes, ticks_per_beat=480, tempo_us=500000, program=0, channel=0):
    """notes: list of (start_seconds, duration_seconds, key, velocity). One track, one channel."""
    seconds_per_tick = tempo_us / 1e6 / ticks_per_beat
    events = []
    for start, duration, key, velocity in notes:
        events.append((round(start / seconds_per_tick), 1, key, velocity))
        events.append((round((start + duration) / seconds_per_tick), 0, key, 0))
    events.sort(key=lambda e: (e[0], e[1]))

    track = bytearray()
    track += b"\x00\xff\x51\x03" + tempo_us.to_bytes(3, "big")
    if channel != 9:
        track += b"\x00" + bytes([0xC0 | channel, program])
    last = 0
    for tick, on, key, velocity in events:
        track += _variable_length(tick - last)
        last = tick
        track += bytes([(0x90 if on else 0x80) | channel, key, velocity if on else 64])
    track += b"\x00\xff\x2f\x00"

    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_beat))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def render_with_fluidsynth(midi_path, wav_path, rate=48000, gain=0.6, sample_format="s16"):
    """Renders a MIDI file with Debian's General MIDI sound font, dry (no reverb or chorus).
    sample_format "s24" keeps the first faint samples of a soft note, which 16 bits round to zero."""
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", str(gain), "-r", str(rate),
                    "-O", sample_format, "-T", "wav", "-F", wav_path, SOUND_FONT, midi_path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    if not os.path.exists(wav_path) or os.path.getsize(wav_path) <= 44:
        raise RuntimeError("fluidsynth rendered nothing")


def read_wav(path):
    """Returns (rate, float array of shape [frames, channels]) for 16-, 24- or 32-bit PCM."""
    with wave.open(path, "rb") as w:
        rate, channels, width, frames = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
        raw = w.readframes(frames)
    if width == 2:
        data = np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0
    elif width == 3:
        b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        ints = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        ints = np.where(ints >= 1 << 23, ints - (1 << 24), ints)
        data = ints.astype(np.float64) / float(1 << 23)
    elif width == 4:
        data = np.frombuffer(raw, dtype="<i4").astype(np.float64) / float(1 << 31)
    else:
        raise ValueError("unsupported sample width %d" % width)
    return rate, data.reshape(-1, channels)


def wav_sample_width(path):
    with wave.open(path, "rb") as w:
        return w.getsampwidth()


def write_wav(path, rate, samples, width=2):
    """samples: float array [frames, channels] in -1..1."""
    samples = np.atleast_2d(np.asarray(samples, dtype=np.float64))
    if samples.shape[0] == 1 and samples.shape[1] > 8:
        samples = samples.T
    scale = float((1 << (8 * width - 1)) - 1)
    ints = np.clip(np.round(samples * scale), -scale - 1, scale).astype(np.int64)
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(width)
        w.setframerate(rate)
        if width == 2:
            w.writeframes(ints.astype("<i2").tobytes())
        else:
            # little-endian int32 with the top bytes dropped: 24-bit files of a minute write in a blink
            w.writeframes(ints.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :width].tobytes())


def note_peaks(samples, rate, starts, window_seconds):
    """Peak magnitude of each note, from its start for window_seconds."""
    peaks = []
    for start in starts:
        a = int(start * rate)
        b = min(len(samples), a + int(window_seconds * rate))
        peaks.append(float(np.max(np.abs(samples[a:b]))) if b > a else 0.0)
    return peaks
