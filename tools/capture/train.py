#!/usr/bin/env python3
"""Trainer for the factory amp captures.

Fits a small WaveNet (one layer array of non-gated Tanh layers with a 1x1
after each, a summed head path and a 1-channel head) to an input/output
capture pair, and exports it as a model file the engine loads. The forward
pass below is written layer for layer as the engine computes it, and the
weights are flattened in the engine's reading order, so the export can be
checked sample by sample against `talwick model run` (see --check).

    train.py train INPUT.wav OUTPUT.wav SPLIT.json OUT.nam --name NAME [--minutes M]
                   [--init EXPORTED.nam]
"""

import argparse
import json
import math
import time
import wave

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

RATE = 48000
FILE_VERSION = "0.5.4"


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path} is not a WAV file")
    pos, fmt, bits = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt, channels, rate = int.from_bytes(body[0:2], "little"), int.from_bytes(body[2:4], "little"), int.from_bytes(body[4:8], "little")
            bits = int.from_bytes(body[14:16], "little")
            if channels != 1 or rate != RATE:
                raise SystemExit(f"{path}: need mono {RATE} Hz")
        elif cid == b"data":
            if fmt == 3 and bits == 32:
                return np.frombuffer(body, dtype="<f4").astype(np.float32)
            if fmt == 1 and bits == 16:
                return (np.frombuffer(body, dtype="<i2") / 32768.0).astype(np.float32)
            if fmt == 1 and bits == 24:
                b = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
                v = (b[:, 0] << 8 | b[:, 1] << 16 | b[:, 2] << 24) >> 8
                return (v / 8388608.0).astype(np.float32)
            raise SystemExit(f"{path}: unsupported sample format")
        pos += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no audio data")


def write_wav(path, x):
    data = np.asarray(x, dtype="<f4").tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little")
    header += (RATE * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(header + b"data" + len(data).to_bytes(4, "little") + data)


class CaptureNet(nn.Module):
    """One layer array: rechannel 1->C; per layer a dilated causal conv plus
    an input mixin of the raw input, Tanh, the activation summed into the head
    path and a 1x1 back onto the residual path; a kernel-1 head C->1 with
    bias, then the head scale."""

    def __init__(self, channels, kernel_size, dilations):
        super().__init__()
        self.channels = channels
        self.kernel_size = kernel_size
        self.dilations = list(dilations)
        c = channels
        self.rechannel = nn.Parameter(torch.randn(c, 1) * 0.5)
        self.conv_w = nn.ParameterList()
        self.conv_b = nn.ParameterList()
        self.mixin = nn.ParameterList()
        self.l1_w = nn.ParameterList()
        self.l1_b = nn.ParameterList()
        for _ in self.dilations:
            self.conv_w.append(nn.Parameter(torch.randn(c, c, kernel_size) / math.sqrt(c * kernel_size)))
            self.conv_b.append(nn.Parameter(torch.zeros(c)))
            self.mixin.append(nn.Parameter(torch.randn(c, 1) * 0.1))
            self.l1_w.append(nn.Parameter(torch.randn(c, c) / math.sqrt(c)))
            self.l1_b.append(nn.Parameter(torch.zeros(c)))
        self.head_w = nn.Parameter(torch.randn(1, c) / math.sqrt(c))
        self.head_b = nn.Parameter(torch.zeros(1))
        self.head_scale = nn.Parameter(torch.tensor(0.5))

    @property
    def receptive_field(self):
        return 1 + sum(d * (self.kernel_size - 1) for d in self.dilations)

    def forward(self, x):
        """x: (batch, samples). Valid convolution: the output is
        receptive_field - 1 samples shorter than the input."""
        x = x.unsqueeze(1)
        h = F.conv1d(x, self.rechannel.unsqueeze(-1))
        head = None
        total = x.shape[-1]
        for i, d in enumerate(self.dilations):
            z = F.conv1d(h, self.conv_w[i], self.conv_b[i], dilation=d)
            n = z.shape[-1]
            z = z + F.conv1d(x[..., total - n:], self.mixin[i].unsqueeze(-1))
            a = torch.tanh(z)
            head = a if head is None else head[..., -n:] + a
            h = h[..., -n:] + F.conv1d(a, self.l1_w[i].unsqueeze(-1), self.l1_b[i])
        y = F.conv1d(head, self.head_w.unsqueeze(-1), self.head_b)
        return (self.head_scale * y).squeeze(1)

    def config(self):
        return {
            "layers": [{
                "input_size": 1,
                "condition_size": 1,
                "channels": self.channels,
                "bottleneck": self.channels,
                "kernel_size": self.kernel_size,
                "dilations": self.dilations,
                "activation": "Tanh",
                "gating_mode": "none",
                "head_size": 1,
                "head_bias": True,
                "layer1x1": {"active": True, "groups": 1},
            }],
            "head": None,
            "head_scale": float(self.head_scale.detach()),
        }

    def flat_weights(self):
        """Every parameter in the order the engine reads them: rechannel
        (rows), then per layer the conv (output, input, tap with the oldest
        tap first), its bias, the mixin, the 1x1 (output, input) and its bias;
        the head (input) and its bias; the head scale last."""
        parts = [self.rechannel.reshape(-1)]
        for i in range(len(self.dilations)):
            parts += [self.conv_w[i].reshape(-1), self.conv_b[i], self.mixin[i].reshape(-1),
                      self.l1_w[i].reshape(-1), self.l1_b[i]]
        parts += [self.head_w.reshape(-1), self.head_b, self.head_scale.reshape(1)]
        return torch.cat([p.detach().reshape(-1) for p in parts]).numpy().astype(np.float32)

    def run(self, x):
        """The engine's view: silence before the first sample, then x."""
        with torch.no_grad():
            padded = np.concatenate([np.zeros(self.receptive_field - 1, np.float32), x])
            return self(torch.from_numpy(padded).unsqueeze(0))[0].numpy()


def esr(target, prediction):
    target = np.asarray(target, np.float64)
    return float(np.sum((target - prediction) ** 2) / max(1e-12, np.sum(target ** 2)))


def loudness_db(y):
    return float(10 * np.log10(max(1e-12, np.mean(np.asarray(y, np.float64) ** 2))))


def train(args):
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    np.random.seed(args.seed)
    x = read_wav(args.input)
    y = read_wav(args.output)
    split = json.load(open(args.split))["validation_start"]
    n = min(len(x), len(y))
    x, y = x[:n], y[:n]
    if args.init:
        # Continue from an exported model (its shape wins over the shape options).
        net = load(args.init)
        previous = json.load(open(args.init)).get("metadata", {}).get("training_cpu_minutes", 0.0)
    else:
        net = CaptureNet(args.channels, args.kernel_size, [int(d) for d in args.dilations.split(",")] * args.repeats)
        previous = 0.0
    rf = net.receptive_field
    xt, yt = torch.from_numpy(x[:split]), torch.from_numpy(y[:split])
    xv, yv = x[split:], y[split:]

    segment = args.segment
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    # The budget is CPU time of this process (the machine is shared and the
    # trainer runs niced); --wall-minutes stops it regardless.
    deadline = time.time() + args.wall_minutes * 60
    start = time.time()
    cpu_start = time.process_time()
    def spent():
        return (time.process_time() - cpu_start) / 60
    step = 0
    best = (float("inf"), None)
    last_eval = 0.0
    # Progress is judged on the first seconds of the held-out part (cheap);
    # the kept model is the best of these checks.
    probe = min(len(xv), int(args.probe_seconds * RATE))
    if args.init:
        # A continued run never ends worse than where it started.
        v = esr(yv[:probe], net.run(xv[:probe]))
        best = (v, {k: t.clone() for k, t in net.state_dict().items()})
        print(f"starting point: val ESR {v:.4f}", flush=True)
    def finished():
        return time.time() >= deadline or spent() >= args.minutes
    while not finished():
        starts = np.random.randint(0, split - segment - rf, args.batch)
        xb = torch.stack([xt[s:s + segment + rf - 1] for s in starts])
        yb = torch.stack([yt[s + rf - 1:s + rf - 1 + segment] for s in starts])
        frac = min(1.0, max(spent() / args.minutes, (time.time() - start) / (args.wall_minutes * 60)))
        for g in opt.param_groups:
            g["lr"] = args.lr * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * frac)))
        pred = net(xb)
        loss = torch.sum((pred - yb) ** 2) / (torch.sum(yb ** 2) + 1e-9)
        opt.zero_grad()
        loss.backward()
        nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        step += 1
        if spent() - last_eval > args.eval_every or finished():
            last_eval = spent()
            v = esr(yv[:probe], net.run(xv[:probe]))
            if v < best[0]:
                best = (v, {k: t.clone() for k, t in net.state_dict().items()})
            print(f"{spent():5.1f} cpu-min {(time.time() - start) / 60:5.1f} min  step {step:6d}  train {loss.item():.4f}  val ESR {v:.4f}", flush=True)
    net.load_state_dict(best[1])
    print(f"{spent():.1f} cpu-min, {(time.time() - start) / 60:.1f} min wall")
    minutes = previous + spent()
    val = esr(yv, net.run(xv))
    print(f"best validation ESR {val:.5f} after {minutes:.1f} min, {step} steps")
    export(net, args, val, minutes, x[split:])


def export(net, args, val, minutes, xv):
    weights = net.flat_weights()
    prediction = net.run(xv)
    model = {
        "version": FILE_VERSION,
        "architecture": "WaveNet",
        "config": net.config(),
        "weights": [float(w) for w in weights],
        "sample_rate": RATE,
        "metadata": {
            "name": args.name,
            "loudness": loudness_db(prediction),
            "modeled_by": "TALWICK capture trainer",
            "validation_esr": val,
            "training_cpu_minutes": round(minutes, 2),
            "source": args.source,
        },
    }
    with open(args.model, "w") as f:
        json.dump(model, f, separators=(",", ":"))
    torch.save(net.state_dict(), args.model + ".pt")
    print(f"wrote {args.model}: {len(weights)} weights, receptive field {net.receptive_field}")


def load(path):
    model = json.load(open(path))
    layer = model["config"]["layers"][0]
    net = CaptureNet(layer["channels"], layer["kernel_size"], layer["dilations"])
    w = torch.tensor(model["weights"], dtype=torch.float32)
    pos = 0
    for p in [net.rechannel] + [q for i in range(len(net.dilations)) for q in (net.conv_w[i], net.conv_b[i], net.mixin[i], net.l1_w[i], net.l1_b[i])] + [net.head_w, net.head_b, net.head_scale]:
        k = p.numel()
        p.data.copy_(w[pos:pos + k].reshape(p.shape))
        pos += k
    if pos != len(w):
        raise SystemExit(f"{path}: {len(w) - pos} weights left over")
    return net


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("train", help="train and export a model")
    t.add_argument("input")
    t.add_argument("output")
    t.add_argument("split")
    t.add_argument("model")
    t.add_argument("--name", required=True)
    t.add_argument("--source", default="")
    t.add_argument("--minutes", type=float, default=15.0, help="CPU-time budget")
    t.add_argument("--wall-minutes", type=float, default=60.0)
    t.add_argument("--channels", type=int, default=8)
    t.add_argument("--kernel-size", type=int, default=3)
    t.add_argument("--dilations", default="1,2,4,8,16,32,64,128,256,512")
    t.add_argument("--repeats", type=int, default=1)
    t.add_argument("--segment", type=int, default=8192)
    t.add_argument("--batch", type=int, default=8)
    t.add_argument("--lr", type=float, default=0.004)
    t.add_argument("--eval-every", type=float, default=1.0, help="CPU minutes between progress checks")
    t.add_argument("--seed", type=int, default=1)
    t.add_argument("--init", help="continue training from this exported model file")
    t.add_argument("--probe-seconds", type=float, default=3.0,
                   help="length of the held-out part the progress checks measure")
    r = sub.add_parser("run", help="the trainer's own forward pass of a model file over a WAV")
    r.add_argument("model")
    r.add_argument("input")
    r.add_argument("output")
    args = parser.parse_args()
    if args.command == "train":
        train(args)
    else:
        torch.set_num_threads(1)
        net = load(args.model)
        write_wav(args.output, net.run(read_wav(args.input)))


if __name__ == "__main__":
    main()
