#!/usr/bin/env python3
"""Capture input signal for the factory amp captures.

Writes one mono 48 kHz float WAV: a training part (sine sweeps at four
levels, noise at four levels, plucked-string notes and chords at four
dynamics) followed by a held-out validation part of fresh guitar-like
material that the trainer never sees. The split point is written beside it
as JSON. Seeded, so every run writes the same file.
"""

import argparse
import json
import wave

import numpy as np

RATE = 48000
# E standard tuning, low to high (Hz).
STRINGS = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63]
# Fret offsets (low to high string, None = muted) of a few open and barre shapes.
CHORDS = [
    [0, 2, 2, 1, 0, 0],        # E
    [None, 0, 2, 2, 2, 0],     # A
    [None, None, 0, 2, 3, 2],  # D
    [3, 2, 0, 0, 0, 3],        # G
    [None, 3, 2, 0, 1, 0],     # C
    [0, 2, 2, 0, 0, 0],        # Em
    [5, 7, 7, 6, 5, 5],        # A barre
    [None, 5, 7, 7, 7, None],  # D power-ish
    [3, 5, 5, None, None, None],  # G5
]


def pluck(freq, seconds, velocity, rng, brightness):
    """One plucked string (Karplus-Strong): a filtered noise burst circulating
    through a damped delay line. Softer picks start with a darker burst."""
    period = max(2, int(round(RATE / freq)))
    n = int(seconds * RATE)
    y = np.zeros(n + period + 1)
    burst = rng.uniform(-1.0, 1.0, period)
    # Pick position and softness: a one-pole low-pass over the burst.
    a = 0.15 + 0.7 * (1.0 - brightness)
    for i in range(1, period):
        burst[i] = (1 - a) * burst[i] + a * burst[i - 1]
    burst -= burst.mean()
    burst /= max(1e-9, np.abs(burst).max())
    y[1:period + 1] = burst
    decay = 0.996 + 0.0035 * min(1.0, 110.0 / freq) ** 0.3
    decay = min(decay, 0.9995)
    s = period + 1
    while s < len(y):
        e = min(s + period, len(y))
        m = e - s
        y[s:e] = 0.5 * decay * (y[s - period:s - period + m] + y[s - period - 1:s - period - 1 + m])
        s = e
    out = y[1:n + 1] * velocity
    # Fade the tail out so a note never ends in a step.
    fade = min(n, int(0.02 * RATE))
    out[n - fade:] *= np.linspace(1.0, 0.0, fade)
    return out


def place(track, start, sound):
    end = min(len(track), start + len(sound))
    track[start:end] += sound[:end - start]


def guitar_part(seconds, rng, velocities):
    """Single notes, strums and palm-mute-like short notes at several dynamics."""
    n = int(seconds * RATE)
    track = np.zeros(n)
    t = 0.1
    while t < seconds - 1.0:
        velocity = velocities[rng.integers(len(velocities))]
        kind = rng.integers(3)
        start = int(t * RATE)
        if kind == 0:  # single note, one to three seconds
            string = rng.integers(6)
            fret = rng.integers(0, 13)
            length = rng.uniform(0.6, 2.0)
            place(track, start, pluck(STRINGS[string] * 2 ** (fret / 12), length, velocity, rng, rng.uniform(0.4, 1.0)))
            t += length * rng.uniform(0.4, 0.9)
        elif kind == 1:  # strummed chord, down or up
            chord = CHORDS[rng.integers(len(CHORDS))]
            length = rng.uniform(1.0, 2.5)
            spread = rng.uniform(0.008, 0.03)
            order = range(6) if rng.integers(2) == 0 else range(5, -1, -1)
            for k, string in enumerate(order):
                if chord[string] is None:
                    continue
                f = STRINGS[string] * 2 ** (chord[string] / 12)
                place(track, start + int(k * spread * RATE), pluck(f, length, velocity * 0.45, rng, rng.uniform(0.5, 1.0)))
            t += length * rng.uniform(0.5, 0.9)
        else:  # fast short notes (muted riffing)
            string = rng.integers(3)
            for k in range(int(rng.integers(4, 9))):
                fret = int(rng.choice([0, 0, 3, 5, 7]))
                place(track, start + int(k * 0.12 * RATE), pluck(STRINGS[string] * 2 ** (fret / 12), 0.11, velocity, rng, 0.5))
            t += 1.0
    return track


def sweep(seconds, level):
    """Exponential sine sweep 20 Hz to 20 kHz."""
    t = np.arange(int(seconds * RATE)) / RATE
    k = np.log(20000 / 20)
    phase = 2 * np.pi * 20 * seconds / k * (np.exp(t / seconds * k) - 1)
    x = level * np.sin(phase)
    ramp = int(0.01 * RATE)
    x[:ramp] *= np.linspace(0, 1, ramp)
    x[-ramp:] *= np.linspace(1, 0, ramp)
    return x


def noise(seconds, rms, rng):
    x = rng.normal(0.0, 1.0, int(seconds * RATE))
    # Tilt towards guitar-like spectra: mostly pink-ish, some white.
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    spectrum /= np.sqrt(np.maximum(f, 40.0) / 40.0) ** 0.7
    x = np.fft.irfft(spectrum, len(x))
    x *= rms / np.sqrt(np.mean(x ** 2))
    return np.clip(x, -0.99, 0.99)


def gap(seconds):
    return np.zeros(int(seconds * RATE))


def build():
    rng = np.random.default_rng(20261213)
    parts = [gap(0.25)]
    for level in (0.05, 0.2, 0.5, 0.9):
        parts += [sweep(2.0, level), gap(0.1)]
    for rms in (0.01, 0.05, 0.15, 0.3):
        parts += [noise(1.5, rms, rng), gap(0.1)]
    parts.append(guitar_part(30.0, rng, [0.12, 0.3, 0.6, 0.95]))
    train = np.concatenate(parts)
    vrng = np.random.default_rng(4242)
    validation = np.concatenate([gap(0.2), guitar_part(8.0, vrng, [0.15, 0.35, 0.7, 0.9]), sweep(1.0, 0.4), noise(0.8, 0.1, vrng)])
    x = np.concatenate([train, validation])
    peak = np.abs(x).max()
    if peak > 0.99:
        x *= 0.99 / peak
    return x.astype(np.float32), len(train)


def write_wav(path, x):
    with open(path, "wb") as f:
        data = x.astype("<f4").tobytes()
        header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
        header += (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little")
        header += (RATE * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
        f.write(header + b"data" + len(data).to_bytes(4, "little") + data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output", help="input WAV to write")
    parser.add_argument("split", help="JSON file receiving the validation start sample")
    args = parser.parse_args()
    x, split = build()
    write_wav(args.output, x)
    with open(args.split, "w") as f:
        json.dump({"sample_rate": RATE, "validation_start": int(split), "length": int(len(x))}, f)
    print(f"{len(x) / RATE:.1f} s written, validation from {split / RATE:.1f} s")


if __name__ == "__main__":
    main()
