"""The two denoising networks, their training loop and their weight files.

Both are small U-shaped nets that predict the noise-free image as a correction of their input, in
the gamma-1/2.2 domain, with the operations the library's engine runs on its processor back end:
stride-2 2 x 2 convolutions going down (the first one linear), 1 x 1 convolutions and depth-to-space
going up, sums with a fused relu joining the levels.

  RGB   3 channels, widths 24, 48, 96 over three levels (5,760 multiply-adds a pixel)
  RAW   4 channels (R, Gr, Gb, B quads), widths 36, 72 over two levels (11,484 a quad)

A weight file is a list of named float tensors: magic "ZDNW", u32 count, then for each a u32 name
length, the name, u32 rank, u32 dims and the little-endian floats. Each file also keeps a probe
input and the net's output for it, which the library's tests compare against.
"""

import struct
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F


def depth_to_space_dcr(x, block=2):
    """Depth-to-space with the depth ordered (row in block, column in block, channel)."""
    n, c, h, w = x.shape
    out = c // (block * block)
    x = x.reshape(n, block, block, out, h, w).permute(0, 3, 4, 1, 5, 2)
    return x.reshape(n, out, h * block, w * block)


class Denoiser(nn.Module):
    def __init__(self, channels, widths):
        super().__init__()
        self.levels = len(widths)
        c1, c2 = widths[0], widths[1]
        self.d1 = nn.Conv2d(channels, c1, 2, stride=2)
        self.e1 = nn.Conv2d(c1, c1, 3, padding=1)
        self.d2 = nn.Conv2d(c1, c2, 2, stride=2)
        self.e2 = nn.Conv2d(c2, c2, 3, padding=1)
        if self.levels == 3:
            c3 = widths[2]
            self.d3 = nn.Conv2d(c2, c3, 2, stride=2)
            self.e3 = nn.Conv2d(c3, c3, 3, padding=1)
            self.u2 = nn.Conv2d(c3, 4 * c2, 1)
        else:
            self.f2 = nn.Conv2d(c2, c2, 3, padding=1)
        self.u1 = nn.Conv2d(c2, 4 * c1, 1)
        self.o = nn.Conv2d(c1, 4 * channels, 3, padding=1)

    def layer_names(self):
        names = ["d1", "e1", "d2", "e2"]
        names += ["d3", "e3", "u2"] if self.levels == 3 else ["f2"]
        return names + ["u1", "o"]

    def forward(self, x):
        # The first step down is linear: a relu there would drop half of what the pixels carry.
        e1 = F.relu(self.e1(self.d1(x)))
        e2 = F.relu(self.e2(F.relu(self.d2(e1))))
        if self.levels == 3:
            e3 = F.relu(self.e3(F.relu(self.d3(e2))))
            s2 = F.relu(depth_to_space_dcr(self.u2(e3)) + e2)
        else:
            s2 = F.relu(self.f2(e2))
        s1 = F.relu(depth_to_space_dcr(self.u1(s2)) + e1)
        return x + depth_to_space_dcr(self.o(s1))

    def multiply_adds(self):
        """Per pixel of the input."""
        total = 0.0
        scale = {"d1": 4, "e1": 4, "d2": 16, "e2": 16, "f2": 16, "d3": 64, "e3": 64, "u2": 64,
                 "u1": 16, "o": 4}
        for name in self.layer_names():
            conv = getattr(self, name)
            total += conv.weight.numel() / scale[name]
        return total


RGB_WIDTHS = (24, 48, 96)
RAW_WIDTHS = (36, 72)


def rgb_denoiser(widths=RGB_WIDTHS):
    return Denoiser(3, list(widths))


def raw_denoiser(widths=RAW_WIDTHS):
    return Denoiser(4, list(widths))


def save_weights(path, net, probe_in):
    net.eval()
    with torch.no_grad():
        probe_out = net(probe_in)
    tensors = []
    for name in net.layer_names():
        conv = getattr(net, name)
        tensors.append((name + ".weight", conv.weight.detach()))
        tensors.append((name + ".bias", conv.bias.detach()))
    tensors.append(("probe.input", probe_in))
    tensors.append(("probe.output", probe_out))
    with open(path, "wb") as f:
        f.write(b"ZDNW")
        f.write(struct.pack("<I", len(tensors)))
        for name, t in tensors:
            data = t.contiguous().numpy().astype("<f4")
            f.write(struct.pack("<I", len(name)))
            f.write(name.encode())
            f.write(struct.pack("<I", data.ndim))
            f.write(struct.pack("<%dI" % data.ndim, *data.shape))
            f.write(data.tobytes())


def load_weights(path, net):
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:4] == b"ZDNW"
    (count,), at = struct.unpack_from("<I", blob, 4), 8
    tensors = {}
    for _ in range(count):
        (length,) = struct.unpack_from("<I", blob, at)
        name = blob[at + 4:at + 4 + length].decode()
        at += 4 + length
        (rank,) = struct.unpack_from("<I", blob, at)
        dims = struct.unpack_from("<%dI" % rank, blob, at + 4)
        at += 4 + 4 * rank
        n = int(np.prod(dims))
        tensors[name] = torch.from_numpy(np.frombuffer(blob, "<f4", n, at).copy()).reshape(dims)
        at += 4 * n
    for name in net.layer_names():
        getattr(net, name).weight.data.copy_(tensors[name + ".weight"])
        getattr(net, name).bias.data.copy_(tensors[name + ".bias"])
    return tensors


def psnr(a, b):
    mse = float(((a - b) ** 2).mean())
    return 10 * np.log10(1.0 / max(mse, 1e-12))


def sample_weights(x, y, floor, power=1.0):
    """Each sample's noise power in the gamma domain, plus a floor, to the power -`power`. At 1
    every sample counts by its gain in dB, so that clean and lightly noisy scenes weigh as much as
    heavy ones; lower powers lean towards the plain squared error."""
    return (((x - y) ** 2).mean(dim=(1, 2, 3)) + floor) ** -power


def weighted_loss(out, x, y, floor=1e-4, power=0.5, bias_weight=1.0):
    """Squared error of each sample under `sample_weights`; a second term holds each channel's
    mean error, which the squared error alone leaves nearly free at heavy noise, close to zero."""
    w = sample_weights(x, y, floor, power)
    err = out - y
    mse = (err ** 2).mean(dim=(1, 2, 3))
    bias = (err.mean(dim=(2, 3)) ** 2).mean(dim=1)
    # Weights of mean 1 keep the loss on the scale of the plain error, so that Adam's running
    # estimates still fit when training turns from one to the other.
    return ((mse + bias_weight * bias) * w / w.mean()).mean()


def train(net, batches, steps, lr, log, validation=None, weighted=None, checkpoint=None,
          schedule_kind="onecycle", plain_fraction=0.4, resume=None, checkpoint_every=1000):
    """Adam on the squared error; `batches(step)` gives (input, target).

    `weighted`, a dict of `weighted_loss`'s options, chooses that loss after the first
    `plain_fraction` of the steps; `schedule_kind` is "onecycle" or "cosine" (a short warm-up,
    then a cosine decay to a hundredth of the rate); `checkpoint(step, state)` is called every
    `checkpoint_every` steps with the optimiser's and the schedule's state, and handing that state
    back as `resume` carries a stopped run on from its step."""
    optimiser = torch.optim.Adam(net.parameters(), lr=lr)
    plain_steps = int(steps * plain_fraction)
    if schedule_kind == "cosine":
        warm = max(steps // 50, 1)
        shape = lambda s: (s + 1) / warm if s < warm else \
            0.01 + 0.99 * 0.5 * (1 + np.cos(np.pi * (s - warm) / max(steps - warm, 1)))
        schedule = torch.optim.lr_scheduler.LambdaLR(optimiser, shape)
    else:
        schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=lr, total_steps=steps,
                                                       pct_start=0.05)
    first = 0
    if resume is not None:
        optimiser.load_state_dict(resume["optimiser"])
        schedule.load_state_dict(resume["schedule"])
        first = resume["step"]
    start = time.time()
    running = 0.0
    for step in range(first, steps):
        net.train()
        x, y = batches(step)
        out = net(x)
        # The weighted loss alone holds a fresh net near the identity, which is already right on the
        # clean samples that weigh most; the plain error first teaches it to remove noise.
        if weighted and step >= plain_steps:
            loss = weighted_loss(out, x, y, **weighted)
        else:
            loss = F.mse_loss(out, y)
        optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        optimiser.step()
        schedule.step()
        running += float(loss)
        if (step + 1) % 200 == 0:
            line = "step %d  loss %.5f  %.0f s" % (step + 1, running / 200, time.time() - start)
            if validation is not None:
                net.eval()
                with torch.no_grad():
                    vx, vy = validation
                    line += "  val %.2f -> %.2f dB" % (psnr(vx, vy), psnr(net(vx), vy))
            log(line)
            running = 0.0
        if checkpoint is not None and (step + 1) % checkpoint_every == 0:
            checkpoint(step + 1, {"optimiser": optimiser.state_dict(),
                                  "schedule": schedule.state_dict(), "step": step + 1})
