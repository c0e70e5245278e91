#!/usr/bin/env python3
"""Checks a trained capture against the engine and cuts its test clip.

1. Runs the whole held-out part through the engine (`talwick model run`) and
   through the trainer's own forward pass, and fails when they differ by more
   than 1e-4 of full scale anywhere.
2. Cuts a short clip from the held-out part: a lead-in (at least the model's
   receptive field, so the engine's history is filled when the measured part
   begins) and half a second after it. It writes the clip's input (16-bit),
   the simulation's output and the trainer's output (both 32-bit float).

    finish.py MODEL INPUT.wav SIM.wav SPLIT.json CLIPDIR PREFIX --talwick PATH
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train  # noqa: E402

LEAD_IN = 4800      # 0.1 s
CLIP = 24000        # 0.5 s measured
CLIP_OFFSET = 48000  # one second into the held-out part
TOLERANCE = 1e-4


def write_wav16(path, x):
    q = np.clip(np.round(np.asarray(x) * 32768.0), -32768, 32767).astype("<i2")
    data = q.tobytes()
    rate = train.RATE
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (rate * 2).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(header + b"data" + len(data).to_bytes(4, "little") + data)


def engine_run(talwick, model, x):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        train.write_wav(src, x)
        subprocess.run([talwick, "model", "run", model, src, dst], check=True, capture_output=True)
        return train.read_wav(dst)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("model")
    parser.add_argument("input")
    parser.add_argument("sim")
    parser.add_argument("split")
    parser.add_argument("clipdir")
    parser.add_argument("prefix")
    parser.add_argument("--talwick", required=True)
    args = parser.parse_args()

    import torch
    torch.set_num_threads(1)
    net = train.load(args.model)
    if net.receptive_field > LEAD_IN:
        raise SystemExit(f"receptive field {net.receptive_field} is longer than the clip's lead-in")
    x, y = train.read_wav(args.input), train.read_wav(args.sim)
    split = json.load(open(args.split))["validation_start"]
    xv, yv = x[split:], y[split:]

    mine = net.run(xv)
    engine = engine_run(args.talwick, args.model, xv)
    diff = float(np.abs(mine - engine).max())
    print(f"{args.model}: engine against trainer, largest difference {diff:.2e} over {len(xv)} samples")
    if diff > TOLERANCE:
        raise SystemExit("the engine and the trainer disagree")
    print(f"held-out ESR {train.esr(yv, engine):.5f}")

    start = split + CLIP_OFFSET - LEAD_IN
    clip_in = np.round(x[start:start + LEAD_IN + CLIP] * 32768.0).clip(-32768, 32767) / 32768.0
    clip_in = clip_in.astype(np.float32)
    clip_sim = y[start:start + LEAD_IN + CLIP]
    clip_mine = net.run(clip_in)
    os.makedirs(args.clipdir, exist_ok=True)
    write_wav16(os.path.join(args.clipdir, args.prefix + "_in.wav"), clip_in)
    train.write_wav(os.path.join(args.clipdir, args.prefix + "_sim.wav"), clip_sim)
    train.write_wav(os.path.join(args.clipdir, args.prefix + "_trainer.wav"), clip_mine)
    print(f"clip ESR against the simulation {train.esr(clip_sim[LEAD_IN:], clip_mine[LEAD_IN:]):.5f}")


if __name__ == "__main__":
    main()
