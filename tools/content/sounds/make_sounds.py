#!/usr/bin/env python3
"""Synthesizes the two dance tunes as 16-bit mono WAV files.

Each tune lasts as long as its dance clip (frames / 24 fps) and follows the clip's sections.
The output is deterministic: the same script always writes the same samples.
"""
import math
import struct
import sys
import wave

RATE = 44100
BEAT = 0.5  # 120 beats per minute

NOTE_INDEX = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def freq(name):
    """'C5', 'F#4', 'Bb3' to Hz."""
    step = NOTE_INDEX[name[0]]
    rest = name[1:]
    if rest[0] == "#":
        step += 1
        rest = rest[1:]
    elif rest[0] == "b":
        step -= 1
        rest = rest[1:]
    midi = 12 * (int(rest) + 1) + step
    return 440.0 * 2 ** ((midi - 69) / 12)


def octave_up(name):
    return name[:-1] + str(int(name[-1]) + 1)


class Track:
    def __init__(self, seconds):
        self.samples = [0.0] * int(seconds * RATE)

    def add(self, start, length, voice):
        first = int(start * RATE)
        for i in range(int(length * RATE)):
            j = first + i
            if j >= len(self.samples):
                break
            self.samples[j] += voice(i / RATE)

    def pluck(self, start, note, gain=0.32, length=0.6):
        """A bright marimba-like tone."""
        f = freq(note)

        def voice(t):
            attack = min(1.0, t / 0.004)
            body = math.sin(2 * math.pi * f * t) + 0.28 * math.sin(2 * math.pi * 4 * f * t) * math.exp(-t * 18)
            return gain * attack * body * math.exp(-t * 5.5)

        self.add(start, length, voice)

    def bass(self, start, note, gain=0.34, length=0.45):
        f = freq(note)

        def voice(t):
            attack = min(1.0, t / 0.006)
            body = math.sin(2 * math.pi * f * t) + 0.35 * math.sin(2 * math.pi * 2 * f * t)
            return gain * attack * body * math.exp(-t * 4.0)

        self.add(start, length, voice)

    def kick(self, start, gain=0.45):
        def voice(t):
            phase = 2 * math.pi * (50 * t + 70 * (1 - math.exp(-t * 30)) / 30)
            return gain * math.sin(phase) * math.exp(-t * 14)

        self.add(start, 0.25, voice)

    def tick(self, start, seed, gain=0.08):
        state = [seed * 2654435761 % 2**32 or 1]

        def voice(t):
            state[0] = (1103515245 * state[0] + 12345) % 2**31
            noise = state[0] / 2**30 - 1.0
            return gain * noise * math.exp(-t * 70)

        self.add(start, 0.06, voice)

    def chime(self, start, note, gain=0.16):
        """A soft bell for the sparkles."""
        f = freq(note)

        def voice(t):
            return gain * (math.sin(2 * math.pi * f * t) + 0.5 * math.sin(2 * math.pi * 2.76 * f * t)) * math.exp(-t * 3.0)

        self.add(start, 1.2, voice)

    def write(self, path, seconds):
        fade = int(0.25 * RATE)
        n = len(self.samples)
        for i in range(fade):
            self.samples[n - 1 - i] *= i / fade
        peak = max(abs(s) for s in self.samples) or 1.0
        scale = 0.7 / peak
        with wave.open(path, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s * scale)) * 32767)) for s in self.samples))


def drums(track, beats, start=0.0):
    for b in range(beats):
        t = start + b * BEAT
        track.kick(t)
        track.tick(t + BEAT / 2, b + 1)


def dance_tamsel(path):
    # 72 frames at 24 fps: six beats of a hopping tune.
    seconds = 72 / 24
    track = Track(seconds)
    melody = ["C5", "E5", "G5", "E5", "F5", "A5", "G5", "E5", "D5", "G5", "E5", "C5"]
    for i, note in enumerate(melody):
        track.pluck(i * BEAT / 2, note)
    for b, note in enumerate(["C3", "G2", "F2", "G2", "C3", "C3"]):
        track.bass(b * BEAT, note)
    drums(track, 6)
    track.chime(5 * BEAT, "C6")
    track.write(path, seconds)


def dance_pemri(path):
    # 297 frames at 24 fps: side steps, two twirls, three jumps, a wiggle and a final pose.
    seconds = 297 / 24
    track = Track(seconds)
    chords = [("C3", ["C5", "E5", "G5", "E5"]), ("A2", ["A4", "C5", "E5", "C5"]),
              ("F2", ["F4", "A4", "C5", "A4"]), ("G2", ["G4", "B4", "D5", "B4"])]
    beats = int(seconds / BEAT)
    for b in range(beats):
        t = b * BEAT
        section = t / seconds
        root, arp = chords[(b // 2) % 4]
        track.bass(t, root)
        if section < 0.26:
            # Side steps: a bouncy arpeggio.
            track.pluck(t, arp[(2 * b) % 4])
            track.pluck(t + BEAT / 2, arp[(2 * b + 1) % 4], gain=0.24)
        elif section < 0.43:
            # Twirls: a quick rising run.
            for k, note in enumerate([arp[0], arp[1], arp[2], octave_up(arp[0])]):
                track.pluck(t + k * BEAT / 4, note, gain=0.22, length=0.3)
        elif section < 0.67:
            # Jumps: a held note on each leap.
            if b % 2 == 0:
                track.pluck(t, arp[2], gain=0.36, length=0.9)
                track.chime(t + BEAT / 2, octave_up(arp[1]), gain=0.1)
            else:
                track.pluck(t, arp[1], gain=0.26)
        elif section < 0.89:
            # Wiggle: busy offbeats.
            for k in range(4):
                track.pluck(t + k * BEAT / 4, arp[(k + b) % 4], gain=0.2, length=0.25)
        else:
            if b % 2 == 0:
                track.pluck(t, "C5", gain=0.3, length=1.0)
                track.pluck(t, "E5", gain=0.24, length=1.0)
                track.pluck(t, "G5", gain=0.24, length=1.0)
                track.chime(t + 0.1, "C6")
                track.chime(t + 0.3, "G6", gain=0.1)
    drums(track, beats)
    track.write(path, seconds)


if __name__ == "__main__":
    directory = sys.argv[1] if len(sys.argv) > 1 else "."
    dance_tamsel(f"{directory}/dance_tamsel.wav")
    dance_pemri(f"{directory}/dance_pemri.wav")
