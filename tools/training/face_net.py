"""Trains the face-segmentation network of the face mask and writes its weights.

The network sees what the library hands it: the face's widened box, cut from the quarter-size
preview of a corrected RAW frame, stretched to 384 x 384 and turned upright. Every scene comes from
the procedural figure generator, so the network has learned from synthetic faces only.

Outputs, in the folder given by --out:
  weights.bin    the parameters as little-endian float32, layer after layer in the net's order,
                 each array in the order the engine's parameter blob stores it (see below);
  reference.bin  a few patches and the scores this script's own forward pass gives them, so the
                 engine's run of the built-in model can be checked against it.

Layout of weights.bin, per layer (no format or length words; the topology gives every length):
  convolution    weights [out][in / groups][ky][kx], then the bias when the layer has one;
  deconvolution  weights [in][out][ky][kx], then the bias;
  batch norm     the factors B, then the offsets A (y = A + B x), one each per channel;
  scale          the factors, then the offsets, one each per channel;
  relu           its slopes: 16 after the first join, a single 0.0 after every other layer.

Layout of reference.bin (little-endian):
  u32 magic 0x46524E46 ("FNRF"), u32 patch count N, u32 side (384), u32 score step S;
  N patches of side x side x 3 bytes, B G R, rows of side x 3 bytes;
  N score blocks of 2 x (side / S) x (side / S) float32: background then face, each the scores at
  rows and columns 0, S, 2S, ... of the full output.
"""

import argparse
import math
import os
import struct
import sys
import time
from multiprocessing import Pool

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402

SIDE = 384           # patch side
SCENE = 256          # side of a generated preview frame
REFERENCE_STEP = 4   # score sampling step in reference.bin
REFERENCE_MAGIC = 0x46524E46

# ----------------------------------------------------------------------------------------------
# The network, layer for layer as the engine runs it.

# The depthwise-separable chain: (kind, channels out, stride); "full" is a 3 x 3 convolution of
# all input channels, "dw" a 3 x 3 depthwise one, "pw" a 1 x 1 one. The last has no bias.
CHAIN = [("full", 24, 2), ("dw", 24, 2), ("pw", 32, 1), ("dw", 32, 2), ("pw", 48, 1),
         ("dw", 48, 1), ("pw", 48, 1), ("dw", 48, 2), ("pw", 96, 1), ("dw", 96, 1), ("pw", 96, 1),
         ("dw", 96, 2), ("pw", 128, 1)] + [("dw", 128, 1), ("pw", 128, 1)] * 5 + [("pw", 32, 1)]
DECODER = [16, 8, 4]


class Affine(nn.Module):
    """A fixed batch norm (y = A + B x) followed by a learned per-channel scale and offset."""

    def __init__(self, channels):
        super().__init__()
        self.norm = nn.BatchNorm2d(channels, affine=False)
        self.gamma = nn.Parameter(torch.ones(channels))
        self.beta = nn.Parameter(torch.zeros(channels))

    def forward(self, x):
        return self.norm(x) * self.gamma[None, :, None, None] + self.beta[None, :, None, None]

    def factors(self):
        b = 1.0 / torch.sqrt(self.norm.running_var + self.norm.eps)
        return b, -self.norm.running_mean * b


class FaceNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.stem = nn.Conv2d(3, 13, 3, stride=2, padding=1, bias=False)
        self.stem_affine = Affine(16)
        self.stem_relu = nn.PReLU(16, init=0.25)
        layers, channels = [], 16
        for kind, out, stride in CHAIN:
            if kind == "full":
                layers.append(nn.Conv2d(channels, out, 3, stride, 1))
            elif kind == "dw":
                layers.append(nn.Conv2d(channels, channels, 3, stride, 1, groups=channels))
            else:
                layers.append(nn.Conv2d(channels, out, 1, bias=len(layers) < len(CHAIN) - 1))
            channels = layers[-1].out_channels
        self.chain = nn.ModuleList(layers)
        self.up = nn.ModuleList()
        self.up_affine = nn.ModuleList()
        for out in DECODER:
            self.up.append(nn.ConvTranspose2d(channels, out, 4, stride=4))
            self.up_affine.append(Affine(out))
            channels = out
        self.head = nn.Conv2d(channels, 2, 3, padding=1)

    def forward(self, x):
        # The pooling reads one replicated row and column beyond the input, as the engine's does.
        pooled = F.max_pool2d(F.pad(x, (0, 1, 0, 1), mode="replicate"), 3, 2)
        x = torch.cat([self.stem(x), pooled], 1)
        x = self.stem_relu(self.stem_affine(x))
        for conv in self.chain:
            x = F.relu(conv(x))
        for up, affine in zip(self.up, self.up_affine):
            x = F.relu(affine(up(x)))
        return self.head(x)

    def parameter_arrays(self):
        """The float arrays of weights.bin, in order, each with the name of its layer."""
        def flat(t):
            return t.detach().double().cpu().numpy().astype(np.float32).ravel()

        zero = np.zeros(1, np.float32)
        arrays = [("stem conv", flat(self.stem.weight))]
        b, a = self.stem_affine.factors()
        arrays += [("stem bn", flat(b)), ("stem bn", flat(a)),
                   ("stem scale", flat(self.stem_affine.gamma)), ("stem scale", flat(self.stem_affine.beta)),
                   ("stem relu", flat(self.stem_relu.weight))]
        for i, conv in enumerate(self.chain):
            arrays.append((f"conv {i}", flat(conv.weight)))
            if conv.bias is not None:
                arrays.append((f"conv {i}", flat(conv.bias)))
            arrays.append((f"relu {i}", zero))
        for i, (up, affine) in enumerate(zip(self.up, self.up_affine)):
            arrays += [(f"deconv {i}", flat(up.weight)), (f"deconv {i}", flat(up.bias))]
            b, a = affine.factors()
            arrays += [(f"bn {i}", flat(b)), (f"bn {i}", flat(a)),
                       (f"scale {i}", flat(affine.gamma)), (f"scale {i}", flat(affine.beta)),
                       (f"relu {i}", zero)]
        arrays += [("head", flat(self.head.weight)), ("head", flat(self.head.bias))]
        return arrays


def load_weights(net, path):
    """The inverse of parameter_arrays: a net from a weights.bin file."""
    values = torch.from_numpy(np.fromfile(path, "<f4").astype(np.float32))
    at = 0

    def take(like):
        nonlocal at
        chunk = values[at:at + like.numel()].reshape(like.shape)
        at += like.numel()
        return chunk

    def affine(a):
        b, offset = take(a.gamma), take(a.gamma)
        a.norm.running_var.copy_(1.0 / b**2 - a.norm.eps)
        a.norm.running_mean.copy_(-offset / b)
        a.gamma.copy_(take(a.gamma))
        a.beta.copy_(take(a.beta))

    with torch.no_grad():
        net.stem.weight.copy_(take(net.stem.weight))
        affine(net.stem_affine)
        net.stem_relu.weight.copy_(take(net.stem_relu.weight))
        for conv in net.chain:
            conv.weight.copy_(take(conv.weight))
            if conv.bias is not None:
                conv.bias.copy_(take(conv.bias))
            take(torch.zeros(1))
        for up, a in zip(net.up, net.up_affine):
            up.weight.copy_(take(up.weight))
            up.bias.copy_(take(up.bias))
            affine(a)
            take(torch.zeros(1))
        net.head.weight.copy_(take(net.head.weight))
        net.head.bias.copy_(take(net.head.bias))
    if at != values.numel():
        raise ValueError(f"{path}: {values.numel()} floats, the net has {at}")
    net.eval()


def blob_bytes(net):
    """Bytes of the engine's parameter blob for this net: the floats plus its format and length words."""
    words = 0
    words += 2                                   # stem conv: format, count
    words += 4                                   # stem bn and scale: two lengths each
    for conv in net.chain:
        words += 2 + (1 if conv.bias is not None else 0)
    words += len(net.up) * (3 + 2 + 2)           # deconv format, count, bias count; bn; scale
    words += 3                                   # head: format, count, bias count
    floats = sum(len(a) for _, a in net.parameter_arrays())
    return 4 * (words + floats), floats


# ----------------------------------------------------------------------------------------------
# Training data: face boxes cut from synthetic previews as the library cuts them.

def _scene(seed):
    rng = np.random.default_rng(seed)
    people = int(rng.choice([0, 1, 1, 1, 1, 2, 2, 3]))
    scene = figures.render_scene(rng, SCENE, SCENE, people=people)
    return scene.rgb.astype(np.float16), scene.skin, scene.faces


def make_scenes(first_seed, count, workers):
    with Pool(workers) as pool:
        return pool.map(_scene, range(first_seed, first_seed + count), chunksize=8)


def widened_box(rect, width, height):
    """The library's upright box around a face rectangle: margins, then 4-pixel alignment."""
    left, top, right, bottom = rect
    left, top = max(left, 0), max(top, 0)
    right, bottom = min(right, width), min(bottom, height)
    bw, bh = right - left, bottom - top
    nl, nr = int(np.float32(left) - np.float32(0.2) * bw), int(np.float32(right) + np.float32(0.2) * bw)
    nt, nb = int(np.float32(top) - np.float32(0.4) * bh), int(np.float32(bottom) + np.float32(0.7) * bh)
    box_l = max(nl & ~3, 0)
    box_t = max(nt & ~3, 0)
    box_r = min((nr + 3) & ~3, width)
    box_b = min((nb + 3) & ~3, height)
    return box_l, box_t, box_r, box_b


def jittered_rect(rng, face):
    """A detector's rectangle for a face: shifted and scaled a little against the true box."""
    left, top, right, bottom = face
    w, h = right - left, bottom - top
    cx = (left + right) / 2 + rng.normal(0, 0.06) * w
    cy = (top + bottom) / 2 + rng.normal(0, 0.06) * h
    s = math.exp(rng.normal(0, 0.1))
    hw, hh = w * s / 2, h * s * math.exp(rng.normal(0, 0.05)) / 2
    return int(round(cx - hw)), int(round(cy - hh)), int(round(cx + hw)), int(round(cy + hh))


def stretch(image, box):
    """Bilinear stretch of a box of an H x W x C array to SIDE x SIDE, pixel centres aligned."""
    l, t, r, b = box
    crop = torch.from_numpy(np.ascontiguousarray(image[t:b, l:r])).float().permute(2, 0, 1)[None]
    return F.interpolate(crop, size=(SIDE, SIDE), mode="bilinear", align_corners=False)[0]


def sample(rng, scene, with_face=True, min_face=6):
    """One training pair: the BGR patch (3 x SIDE x SIDE, 0..255) and the face label.

    A face narrower or shorter than `min_face` preview pixels is replaced by a false detection.
    """
    rgb, skin, faces = scene
    h, w = skin.shape
    box = None
    if faces and with_face:
        face = faces[rng.integers(len(faces))]
        if (face[2] - face[0]) >= min_face and (face[3] - face[1]) >= min_face:
            box = widened_box(jittered_rect(rng, face), w, h)
    if box is None:  # a false detection somewhere in the frame
        side = int(rng.uniform(16, 160))
        x, y = int(rng.integers(0, w - side // 2)), int(rng.integers(0, h - side // 2))
        box = widened_box((x, y, x + side, y + int(side * rng.uniform(0.8, 1.3))), w, h)
    l, t, r, b = box
    if r - l < 4 or b - t < 4:
        return None
    bgr = figures.camera_thumbnail(rgb[t:b, l:r].astype(np.float32), rng)
    patch = torch.round(stretch(bgr, (0, 0, r - l, b - t)).clamp(0, 255))
    label = stretch(skin[t:b, l:r, None].astype(np.float32), (0, 0, r - l, b - t))[0] >= 0.5
    if rng.random() < 0.5:
        patch, label = patch.flip(-1), label.flip(-1)
    return patch, label


def to_input(patch_bgr):
    """Engine input: planes R, G, B of the bytes divided by 255."""
    return patch_bgr.flip(-3) / 255.0


# Faces below this height in the preview are a few pixels of blur once stretched to the patch; the
# training leaves them out rather than learn to guess at them.
TRAIN_MIN_FACE = 12


def batch(rng, scenes, size):
    patches, labels = [], []
    while len(patches) < size:
        pair = sample(rng, scenes[rng.integers(len(scenes))], with_face=rng.random() < 0.93,
                      min_face=TRAIN_MIN_FACE)
        if pair is not None:
            patches.append(pair[0])
            labels.append(pair[1])
    return torch.stack(patches), torch.stack(labels).long()


# ----------------------------------------------------------------------------------------------
# Quality.

def iou(pred, label):
    inter = (pred & label).sum().item()
    union = (pred | label).sum().item()
    return 1.0 if union == 0 else inter / union


def best_fixed_ellipse(labels):
    """The single ellipse (in patch coordinates) with the best mean IoU over the labels."""
    yy, xx = torch.meshgrid(torch.arange(SIDE) + 0.5, torch.arange(SIDE) + 0.5, indexing="ij")
    best = (0.0, None)
    for cy in np.linspace(0.3, 0.55, 6) * SIDE:
        for ry in np.linspace(0.15, 0.35, 5) * SIDE:
            for rx in np.linspace(0.2, 0.4, 5) * SIDE:
                e = ((yy - cy) / ry) ** 2 + ((xx - SIDE / 2) / rx) ** 2 <= 1
                score = float(np.mean([iou(e, lab) for lab in labels]))
                if score > best[0]:
                    best = (score, (cy, ry, rx))
    return best


def evaluate(net, patches, labels):
    net.eval()
    scores = []
    with torch.no_grad():
        for i in range(0, len(patches), 8):
            out = net(to_input(patches[i:i + 8]))
            pred = out[:, 1] >= out[:, 0]
            scores += [iou(p, lab) for p, lab in zip(pred, labels[i:i + 8])]
    net.train()
    return float(np.mean(scores))


# ----------------------------------------------------------------------------------------------
# Output files.

def write_weights(net, path):
    arrays = np.concatenate([a for _, a in net.parameter_arrays()]).astype("<f4")
    arrays.tofile(path)
    return arrays.size


def write_reference(net, patches, path):
    net.eval()
    with torch.no_grad():
        out = net(to_input(patches))
    step = REFERENCE_STEP
    with open(path, "wb") as f:
        f.write(struct.pack("<4I", REFERENCE_MAGIC, len(patches), SIDE, step))
        for p in patches:
            f.write(p.permute(1, 2, 0).numpy().astype(np.uint8).tobytes())
        for o in out:
            f.write(o[:, ::step, ::step].contiguous().numpy().astype("<f4").tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=20261228)
    parser.add_argument("--scenes", type=int, default=3200)
    parser.add_argument("--steps", type=int, default=4000)
    parser.add_argument("--minutes", type=float, default=0, help="stop earlier after this long (0: never)")
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--threads", type=int, default=3)
    parser.add_argument("--workers", type=int, default=3, help="scene generators")
    parser.add_argument("--state", help="also keep the trained state here")
    parser.add_argument("--reference-only", action="store_true",
                        help="write reference.bin for the weights.bin already in --out")
    args = parser.parse_args()

    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)
    net = FaceNet()
    total, floats = blob_bytes(net)
    print(f"blob {total} bytes, {floats} floats", flush=True)

    t0 = time.time()
    held_out = make_scenes(args.seed * 10 + 5_000_000, 160, args.workers)
    val_rng = np.random.default_rng(args.seed + 1)
    val = [sample(val_rng, s) for s in held_out if s[2]]
    val = [v for v in val if v is not None]
    val_patches = torch.stack([v[0] for v in val])
    val_labels = torch.stack([v[1] for v in val])
    if args.reference_only:
        load_weights(net, os.path.join(args.out, "weights.bin"))
    else:
        train(net, args, rng, val_patches, val_labels)

    score = evaluate(net, val_patches, val_labels)
    print(f"held-out faces {len(val)}: IoU {score:.4f}", flush=True)
    if not args.reference_only:  # the baseline depends on the labels alone
        ellipse, shape = best_fixed_ellipse(list(val_labels))
        print(f"best fixed ellipse {ellipse:.4f} (centre row, radii {shape}); "
              f"{time.time() - t0:.0f} s in all", flush=True)

    os.makedirs(args.out, exist_ok=True)
    # Weights read back differ from the file in the last bits of the batch norms, so a run for the
    # reference alone leaves the file as it is.
    count = floats if args.reference_only else write_weights(net, os.path.join(args.out, "weights.bin"))
    ref_rng = np.random.default_rng(args.seed + 2)
    noise = torch.from_numpy(ref_rng.integers(0, 256, (3, SIDE, SIDE))).float()
    write_reference(net, torch.stack([val_patches[0], noise]), os.path.join(args.out, "reference.bin"))
    if args.state:
        torch.save(net.state_dict(), args.state)
    print(f"wrote {count} floats", flush=True)


def patch_losses(out, labels, weight):
    """Per patch: weighted cross entropy plus half a soft Dice term.

    Dice is taken per patch, as the quality is the mean IoU over faces: a small face weighs as
    much as a large one.
    """
    cross = F.cross_entropy(out, labels, weight=weight, reduction="none")
    pixel_weight = weight[labels]
    cross = (cross.flatten(1).sum(1) / pixel_weight.flatten(1).sum(1))
    prob = out.softmax(1)[:, 1].flatten(1)
    target = labels.float().flatten(1)
    dice = 1 - (2 * (prob * target).sum(1) + 1) / (prob.sum(1) + target.sum(1) + 1)
    return cross + 0.5 * dice


def train(net, args, rng, val_patches, val_labels):
    t0 = time.time()
    scenes = make_scenes(args.seed * 10, args.scenes, args.workers)
    print(f"{len(scenes)} scenes in {time.time() - t0:.0f} s", flush=True)
    optimiser = torch.optim.AdamW(net.parameters(), lr=3e-3, weight_decay=1e-4)
    start, step = time.time(), 0
    weight = torch.tensor([1.0, 1.5])
    while step < args.steps and (args.minutes == 0 or time.time() < start + args.minutes * 60):
        progress = step / args.steps
        for group in optimiser.param_groups:
            group["lr"] = 3e-3 * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * min(progress, 1.0))))
        patches, labels = batch(rng, scenes, args.batch)
        out = net(to_input(patches))
        loss = patch_losses(out, labels, weight)
        # Half the weight is shared evenly and half follows each patch's own loss, so that the hard
        # cases of a batch (skin cut by a hat, a beard or a mask; the darkest frames) count more.
        emphasis = (loss / loss.mean().clamp_min(1e-6)).detach()
        loss = (loss * (0.5 + 0.5 * emphasis)).mean()
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        step += 1
        if step % 100 == 0:
            print(f"step {step} loss {loss.item():.4f} lr {optimiser.param_groups[0]['lr']:.5f} "
                  f"{(time.time() - start) / step:.2f} s/step", flush=True)
        if step % 1000 == 0:
            print(f"  held-out IoU {evaluate(net, val_patches, val_labels):.4f}", flush=True)
            os.makedirs(args.out, exist_ok=True)
            write_weights(net, os.path.join(args.out, "weights.bin"))  # a checkpoint

    # Settle the running statistics of the batch norms on fresh batches, then freeze.
    net.train()
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, nn.BatchNorm2d):
                m.reset_running_stats()
                m.momentum = None  # a plain average
        for _ in range(40):
            net(to_input(batch(rng, scenes, args.batch)[0]))
    net.eval()
    print(f"trained {step} steps in {time.time() - start:.0f} s", flush=True)


if __name__ == "__main__":
    main()
