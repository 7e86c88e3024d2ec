"""Trains the RGB or the RAW denoiser on procedural scenes and writes its weight file.

  train_denoisers.py rgb|raw OUTPUT [--steps N] [--init WEIGHTS] [--night-share F]
                     [--photographs DIR --photo-share F] [--resume]

Seeded: the same command gives the same data and, up to the order of floating-point sums in the
processor's kernels, the same weights. `--init` starts from a weight file instead of a fresh net
(fine-tuning: the weighted loss then applies from the first step). `--photographs` names the
folder where the picture benchmark wrote the training photographs (ZEPHYL_PICTURE_EXPORT); a share
of the pool is then cut from them, with the same mosaic and noise as the procedural scenes. Every 1000 steps the run leaves
its weights in OUTPUT.part and its whole state in OUTPUT.state; `--resume` carries a stopped run on
from there. A resumed run draws a fresh scene pool from the stored generator, so it is not byte for
byte the run that was never stopped.
"""

import argparse
import math
import os
import sys

import torch

import denoise_data as data
import denoiser_nets as nets

# Sized so that each network trains in under half an hour on three threads of an idle processor.
DEFAULT_STEPS = {"rgb": 20000, "raw": 15000}


def white_balance_gains(count, generator):
    # From a near-neutral light to a warm one, which lifts red less and blue more.
    r = 1.0 + torch.rand(count, generator=generator) * 1.6
    b = 1.0 + torch.rand(count, generator=generator) * 1.4
    return torch.stack([r, torch.ones(count), b], dim=1)[:, :, None, None]


def rgb_pair(scenes, generator):
    """What the RGB denoiser sees: a fused, demosaiced, white-balanced burst, and its clean form."""
    n = scenes.shape[0]
    wb = white_balance_gains(n, generator)
    shot, read = data.noise_levels(n, generator, heavy=0.03)
    raw = data.mosaic(scenes / wb)
    # Demosaicking is linear in each channel, so the gains pass through it: the clean image needs
    # no balancing, and the noisy one is the clean one plus the demosaicked, balanced noise.
    clean = data.demosaic_bilinear(data.mosaic(scenes))
    noise = data.add_sensor_noise(raw, shot, read, generator) - raw
    noisy = clean + data.demosaic_bilinear(noise) * wb
    # Part of the scenes with noise of independent samples, as after a merge that mixes frames.
    independent = torch.rand(n, generator=generator) < 0.5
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
    parser.add_argument("--steps", type=int, default=None)
    parser.add_argument("--threads", type=int, default=3)
    parser.add_argument("--lr", type=float, default=None)
    parser.add_argument("--plain-loss", action="store_true",
                        help="the squared error alone, without the weighting by noise level")
    parser.add_argument("--floor", type=float, default=1e-4,
                        help="noise power added to each sample's own in the loss's weights")
    parser.add_argument("--power", type=float, default=0.5,
                        help="how strongly the loss's weights follow the noise power")
    parser.add_argument("--bias-weight", type=float, default=1.0,
                        help="weight of the term that holds each channel's mean error near zero")
    parser.add_argument("--widths", type=int, nargs="+", default=None,
                        help="channels of each level, coarser last")
    parser.add_argument("--init", default=None, help="weight file to start from")
    parser.add_argument("--night-share", type=float, default=0.0,
                        help="share of the scene pool drawn as night streets")
    parser.add_argument("--photographs", default=None,
                        help="folder of the training photographs' linear light (NAME.npy)")
    parser.add_argument("--photo-share", type=float, default=0.0,
                        help="share of the scene pool cut from the training photographs")
    parser.add_argument("--resume", action="store_true",
                        help="carry on from OUTPUT.state, left by a stopped run of the same command")
    parser.add_argument("--checkpoint-every", type=int, default=1000)
    args = parser.parse_args()
    steps = args.steps if args.steps is not None else DEFAULT_STEPS[args.kind]

    torch.set_num_threads(args.threads)
    torch.manual_seed(1)
    generator = torch.Generator().manual_seed(20231115 if args.kind == "rgb" else 20231116)
    log = lambda line: print(line, flush=True)

    make = nets.rgb_denoiser if args.kind == "rgb" else nets.raw_denoiser
    net = make(args.widths) if args.widths else make()
    if args.init:
        nets.load_weights(args.init, net)
    pair = rgb_pair if args.kind == "rgb" else raw_pair
    # RGB crops are 128 pixels; RAW crops are 96 quads, cut from scenes of twice the size.
    scene_size, crop, batch = (160, 128, 16) if args.kind == "rgb" else (224, 192, 16)
    pool_size, refresh_every, refresh_count = 1024, 250, 128
    log("%s denoiser: %.0f multiply-adds per %s" %
        (args.kind, net.multiply_adds(), "pixel" if args.kind == "rgb" else "quad"))
    photos = data.load_photographs(args.photographs) if args.photo_share > 0 else []

    def scenes(count):
        # Painting discs is many small operations, which threads only slow down.
        torch.set_num_threads(1)
        night = int(round(count * args.night_share))
        photo = int(round(count * args.photo_share))
        drawn = data.dead_leaves(count - night - photo, scene_size, generator)
        if night:
            drawn = torch.cat([drawn, data.night_street(night, scene_size, generator)])
        if photo:
            drawn = torch.cat([drawn, data.photo_patches(photos, photo, scene_size, generator)])
        torch.set_num_threads(args.threads)
        return drawn

    # A run cut short leaves its latest weights and its whole state here; a finished one removes
    # them.
    partial, state_path = args.output + ".part", args.output + ".state"
    resume = None
    if args.resume:
        resume = torch.load(state_path)
        net.load_state_dict(resume["net"])
        generator.set_state(resume["generator"])
        torch.set_rng_state(resume["torch"])
        log("resuming at step %d" % resume["step"])
    pool = scenes(pool_size)
    log("scene pool ready")

    def batches(step):
        # Replace part of the pool now and then, so that later steps see new scenes.
        if step > 0 and step % refresh_every == 0:
            slots = pool_size // refresh_count
            at = (step // refresh_every % slots) * refresh_count
            pool[at:at + refresh_count] = scenes(refresh_count)
        index = torch.randint(0, pool_size, (batch,), generator=generator)
        y0 = torch.randint(0, (scene_size - crop) // 2 + 1, (batch,), generator=generator) * 2
        x0 = torch.randint(0, (scene_size - crop) // 2 + 1, (batch,), generator=generator) * 2
        crops = torch.stack([pool[i, :, y:y + crop, x:x + crop] for i, y, x in zip(index, y0, x0)])
        return pair(augment(crops, generator), generator)

    val_generator = torch.Generator().manual_seed(7)
    val_scenes = data.dead_leaves(16, crop, val_generator)
    validation = pair(val_scenes, val_generator)
    lr = args.lr if args.lr is not None else 1e-3

    probe_generator = torch.Generator().manual_seed(99)
    probe_scene = data.dead_leaves(1, 128, probe_generator)
    probe = pair(probe_scene, probe_generator)[0]
    probe = probe[:, :, :64, :80].contiguous() if args.kind == "rgb" else probe[:, :, :32, :48].contiguous()

    def checkpoint(step, state):
        nets.save_weights(partial, net, probe)
        state = dict(state, net=net.state_dict(), generator=generator.get_state(),
                     torch=torch.get_rng_state())
        torch.save(state, state_path + ".new")
        os.replace(state_path + ".new", state_path)

    weighted = None if args.plain_loss else {"floor": args.floor, "power": args.power,
                                          "bias_weight": args.bias_weight}
    # A net that starts from trained weights already removes noise, so the weighted loss, which
    # keeps clean scenes clean, can apply from the first step.
    nets.train(net, batches, steps, lr, log, validation, weighted=weighted,
               checkpoint=checkpoint, schedule_kind="cosine",
               plain_fraction=0.0 if args.init else 0.4, resume=resume,
               checkpoint_every=args.checkpoint_every)
    nets.save_weights(args.output, net, probe)
    for path in (partial, state_path):
        if os.path.exists(path):
            os.remove(path)
    log("wrote %s" % args.output)


if __name__ == "__main__":
    sys.exit(main())
