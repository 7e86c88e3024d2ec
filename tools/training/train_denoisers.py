"""Trains the RGB or the RAW denoiser on procedural scenes and writes its weight file.

  train_denoisers.py rgb|raw OUTPUT [--steps N]

Seeded: the same command gives the same data and, up to the order of floating-point sums in the
processor's kernels, the same weights.
"""

import argparse
import math
import sys

import torch

import denoise_data as data
import denoiser_nets as nets


def white_balance_gains(count, generator):
    r = 1.4 + torch.rand(count, generator=generator) * 1.2
    b = 1.2 + torch.rand(count, generator=generator) * 1.2
    return torch.stack([r, torch.ones(count), b], dim=1)[:, :, None, None]


def rgb_pair(scenes, generator):
    """What the RGB denoiser sees: a fused, demosaiced, white-balanced burst, and its clean form."""
    n = scenes.shape[0]
    wb = white_balance_gains(n, generator)
    shot, read = data.noise_levels(n, generator, heavy=0.03)
    raw = data.mosaic(scenes / wb)
    clean = data.demosaic_bilinear(raw) * wb
    noisy_raw = data.add_sensor_noise(raw, shot, read, generator)
    noisy = data.demosaic_bilinear(noisy_raw) * wb
    # Part of the scenes with noise of independent samples, as after a merge that mixes frames.
    independent = torch.rand(n, generator=generator) < 0.35
    direct = data.add_sensor_noise(scenes / wb, shot, read, generator) * wb
    noisy = torch.where(independent[:, None, None, None], direct, noisy)
    clean = torch.where(independent[:, None, None, None], scenes, clean)
    return data.gamma(noisy), data.gamma(clean)


def raw_pair(scenes, generator):
    """What the RAW denoiser sees: gamma-coded R, Gr, Gb, B quads of a raw frame, and its clean form."""
    n = scenes.shape[0]
    wb = white_balance_gains(n, generator)
    shot, read = data.noise_levels(n, generator, heavy=0.03)
    raw = data.mosaic(scenes / wb)
    noisy = data.add_sensor_noise(raw, shot, read, generator)
    return data.gamma(noisy), data.gamma(raw)


def augment(crops, generator):
    if float(torch.rand(1, generator=generator)) < 0.5:
        crops = crops.flip(3)
    turns = int(torch.randint(0, 4, (1,), generator=generator))
    return torch.rot90(crops, turns, dims=(2, 3))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["rgb", "raw"])
    parser.add_argument("output")
    parser.add_argument("--steps", type=int, default=2500)
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--lr", type=float, default=None)
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(1)
    generator = torch.Generator().manual_seed(20231115 if args.kind == "rgb" else 20231116)
    log = lambda line: print(line, flush=True)

    net = nets.rgb_denoiser() if args.kind == "rgb" else nets.raw_denoiser()
    pair = rgb_pair if args.kind == "rgb" else raw_pair
    # RGB crops are 64 pixels; RAW crops are 64 quads, cut from scenes of twice the size.
    scene_size, crop, batch = (96, 64, 16) if args.kind == "rgb" else (160, 128, 16)
    pool_size = 1024
    log("%s denoiser: %.0f multiply-adds per %s" %
        (args.kind, net.multiply_adds(), "pixel" if args.kind == "rgb" else "quad"))
    def scenes(count):
        # Painting discs is many small operations, which threads only slow down.
        torch.set_num_threads(1)
        drawn = data.dead_leaves(count, scene_size, generator)
        torch.set_num_threads(args.threads)
        return drawn

    pool = scenes(pool_size)
    log("scene pool ready")

    def batches(step):
        # Refresh an eighth of the pool every 1000 steps so that later steps see new scenes.
        if step > 0 and step % 1000 == 0:
            at = (step // 1000 % 8) * (pool_size // 8)
            pool[at:at + pool_size // 8] = scenes(pool_size // 8)
        index = torch.randint(0, pool_size, (batch,), generator=generator)
        y0 = torch.randint(0, (scene_size - crop) // 2 + 1, (batch,), generator=generator) * 2
        x0 = torch.randint(0, (scene_size - crop) // 2 + 1, (batch,), generator=generator) * 2
        crops = torch.stack([pool[i, :, y:y + crop, x:x + crop] for i, y, x in zip(index, y0, x0)])
        return pair(augment(crops, generator), generator)

    val_generator = torch.Generator().manual_seed(7)
    val_scenes = data.dead_leaves(16, crop, val_generator)
    validation = pair(val_scenes, val_generator)
    lr = args.lr if args.lr is not None else 1e-3
    nets.train(net, batches, args.steps, lr, log, validation)

    probe_generator = torch.Generator().manual_seed(99)
    probe_scene = data.dead_leaves(1, 128, probe_generator)
    probe = pair(probe_scene, probe_generator)[0]
    probe = probe[:, :, :64, :80].contiguous() if args.kind == "rgb" else probe[:, :, :32, :48].contiguous()
    nets.save_weights(args.output, net, probe)
    log("wrote %s" % args.output)


if __name__ == "__main__":
    sys.exit(main())
