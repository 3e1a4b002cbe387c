"""The disc of cd_audio_adpcm: a CUE sheet with a MODE1/2048 data track of
16 repeatable pseudo-random sectors (LBA 0-15) and an AUDIO track of 75
sectors of two tones (LBA 16-90, leadout 91), written into a directory of its
own because a sheet may name only files beside it.
From the command line: python3 cd_audio_disc.py DIRECTORY (prints the sheet's path)."""
import os
import random
import sys

DATA_SECTORS = 16
AUDIO_SECTORS = 75


def write_disc(directory):
    """Writes the sheet and its two files; returns the sheet's path."""
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(6280)
    with open(os.path.join(directory, "data.bin"), "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(DATA_SECTORS * 2048)))
    pcm = bytearray()
    for i in range(AUDIO_SECTORS * 588):
        left = (i * 400) % 16000 - 8000        # a 1102.5 Hz sawtooth
        right = 6000 if i % 100 < 50 else -6000  # a 441 Hz square
        pcm += left.to_bytes(2, "little", signed=True) + right.to_bytes(2, "little", signed=True)
    with open(os.path.join(directory, "audio.bin"), "wb") as f:
        f.write(pcm)
    cue = os.path.join(directory, "disc.cue")
    with open(cue, "w") as f:
        f.write('FILE "data.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'
                'FILE "audio.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n')
    return cue


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: cd_audio_disc.py DIRECTORY")
    print(write_disc(sys.argv[1]))
