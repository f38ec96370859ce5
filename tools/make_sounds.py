#!/usr/bin/env python3
"""Synthesizes the buddy's short sound effects into resources/sounds/ (16-bit mono WAV, 16 kHz).

The sounds are plain additive synthesis, deterministic, so running the script again gives the same bytes:
  Glass  a glassy chime: a few inharmonic partials that ring out
  Pop    a short pop: a quick downward pitch sweep with a fast decay
  Purr   a soft purr: a low hum, amplitude-modulated at a cat's purring rate
"""

import math
import pathlib
import random
import struct
import wave

RATE = 16000


def envelope(t, attack, decay):
    """Linear attack, exponential decay (time constant `decay` seconds)."""
    rise = min(1.0, t / attack) if attack > 0 else 1.0
    return rise * math.exp(-t / decay)


def glass(t):
    # Partials of a small struck glass: ratios of a free bar, each with its own ring time.
    partials = ((1318.5, 1.00, 0.30), (3634.0, 0.35, 0.12), (2637.0, 0.25, 0.20), (5280.0, 0.12, 0.06))
    value = sum(level * math.sin(2 * math.pi * freq * t) * envelope(t, 0.002, ring)
                for freq, level, ring in partials)
    return 0.45 * value


def pop(t):
    # The pitch falls from 900 Hz to about 250 Hz over the first 40 ms; the phase is the sweep's integral.
    sweep = 0.03
    phase = 2 * math.pi * (250 * t + 650 * sweep * (1 - math.exp(-t / sweep)))
    return 0.8 * math.sin(phase) * envelope(t, 0.001, 0.025)


_noise = random.Random(7)


def purr(t):
    # A 110 Hz hum with its second harmonic, pulsing 24 times a second, a little breath of noise, faded in and out.
    pulse = 0.5 * (1 - math.cos(2 * math.pi * 24 * t))
    hum = math.sin(2 * math.pi * 110 * t) + 0.4 * math.sin(2 * math.pi * 220 * t + 0.7)
    breath = 0.15 * (_noise.random() * 2 - 1)
    fade = min(1.0, t / 0.05, (PURR_SECONDS - t) / 0.12)
    return 0.35 * pulse * (hum + breath) * max(0.0, fade)


PURR_SECONDS = 0.5
SOUNDS = {"Glass": (glass, 0.55), "Pop": (pop, 0.12), "Purr": (purr, PURR_SECONDS)}


def write(path, signal, seconds):
    frames = bytearray()
    count = int(seconds * RATE)
    for i in range(count):
        t = i / RATE
        # A 5 ms fade at the end so no sound stops with a click.
        tail = min(1.0, (count - i) / (0.005 * RATE))
        sample = max(-1.0, min(1.0, signal(t) * tail))
        frames += struct.pack("<h", int(round(sample * 32767)))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


def main():
    target = pathlib.Path(__file__).resolve().parent.parent / "resources" / "sounds"
    target.mkdir(parents=True, exist_ok=True)
    for name, (signal, seconds) in SOUNDS.items():
        write(target / f"{name}.wav", signal, seconds)
        print(f"{target / name}.wav")


if __name__ == "__main__":
    main()
