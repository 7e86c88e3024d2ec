"""What the portrait and the sky trainings share: the scene sets, the augmentation, the measure,
and the seeded training loop with its command line."""

import argparse
import multiprocessing
import os
import time

import numpy as np
import torch
import torch.nn.functional as F

import segnet

UNSEEN_FIRST = 10**6  # scene indices from here on are never used in training
UNSEEN_COUNT = 200


def make_set(make_scene, first, count, workers):
    """Scenes first .. first + count - 1 of `make_scene(index)`, as (images, labels) arrays."""
    with multiprocessing.Pool(workers) as pool:
        pairs = pool.map(make_scene, range(first, first + count), chunksize=16)
    return np.stack([p[0] for p in pairs]), np.stack([p[1] for p in pairs])


def augment(rng, images, labels, crop):
    """A random square crop of each batch (the net is convolutional, so it learns at the scale of
    the scenes on fewer pixels), a quarter turn now and then and a mirror."""
    y, x = rng.integers(0, images.shape[1] - crop + 1), rng.integers(0, images.shape[2] - crop + 1)
    images, labels = images[:, y:y + crop, x:x + crop], labels[:, y:y + crop, x:x + crop]
    turns = rng.choice(4, p=[0.7, 0.1, 0.1, 0.1])
    if turns:
        images, labels = np.rot90(images, turns, (1, 2)), np.rot90(labels, turns, (1, 2))
    if rng.random() < 0.5:
        images, labels = images[:, :, ::-1], labels[:, :, ::-1]
    return np.ascontiguousarray(images), np.ascontiguousarray(labels)


def evaluate(net, to_input, images, labels):
    """Mean IoU of the masks of the scenes that have the class, at each quarter turn, and the share
    of mask pixels in the scenes that have none."""
    result = {}
    with torch.no_grad():
        for turns in range(4):
            scores, empty = [], []
            for i in range(0, len(images), 16):
                x = np.ascontiguousarray(np.rot90(images[i:i + 16], turns, (1, 2)))
                y = np.ascontiguousarray(np.rot90(labels[i:i + 16], turns, (1, 2)))
                mask = (net(to_input(x)).argmax(1).numpy() == 1)
                for m, t in zip(mask, y):
                    (scores if t.any() else empty).append(segnet.iou(m, t) if t.any() else m.mean())
            result[turns] = (float(np.mean(scores)), float(np.mean(empty)) if empty else 0.0)
    return result


def report(net, to_input, images, labels, absent):
    net.eval()
    for turns, (score, empty) in evaluate(net, to_input, images, labels).items():
        print(f"unseen scenes, {90 * turns} degrees: IoU {score:.3f}, mask share {absent} {empty:.4f}")


def main(*, seed, weights, make_scene, to_input, finish, label, defaults):
    """Trains a segmenter from the command line. `finish(net, output, images, labels)` measures the
    net on unseen scenes and stores what the library must reproduce; `label` names the class in the
    log; `defaults` holds the default scene count, steps and batch."""
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--scenes", type=int, default=defaults["scenes"])
    parser.add_argument("--steps", type=int, default=defaults["steps"])
    parser.add_argument("--batch", type=int, default=defaults["batch"])
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--finish", action="store_true", help="measure and store the saved weights")
    parser.add_argument("--crop", type=int, default=256)
    args = parser.parse_args()
    torch.set_num_threads(4)
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    start = time.time()
    if args.finish:
        net = segnet.SegNet()
        segnet.load_weights(net, os.path.join(args.output, weights))
        finish(net, args.output, *make_set(make_scene, UNSEEN_FIRST, UNSEEN_COUNT, args.workers))
        return
    images, labels = make_set(make_scene, 0, args.scenes, args.workers)
    test_images, test_labels = make_set(make_scene, UNSEEN_FIRST, UNSEEN_COUNT, args.workers)
    print(f"scenes ready in {time.time() - start:.0f} s; {label} pixels {labels.mean():.3f}", flush=True)

    os.makedirs(args.output, exist_ok=True)
    net = segnet.SegNet()
    optimiser = torch.optim.Adam(net.parameters(), lr=3e-3)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, total_steps=args.steps,
                                                   pct_start=0.05)
    for step in range(args.steps):
        pick = rng.choice(len(images), args.batch, replace=False)
        x, y = augment(rng, images[pick], labels[pick], args.crop)
        logits = net(to_input(x))
        target = torch.from_numpy(y).long()
        probability = torch.softmax(logits, 1)[:, 1]
        overlap = (probability * target).sum((1, 2))
        dice = 1 - (2 * overlap + 1) / (probability.sum((1, 2)) + target.sum((1, 2)) + 1)
        loss = F.cross_entropy(logits, target) + 0.5 * dice.mean()
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        schedule.step()
        if step % 250 == 0 or step == args.steps - 1:
            print(f"step {step} loss {loss.item():.4f} {time.time() - start:.0f} s", flush=True)
            segnet.save_weights(net, os.path.join(args.output, weights))
    segnet.save_weights(net, os.path.join(args.output, weights))
    finish(net, args.output, test_images, test_labels)
    print(f"done in {time.time() - start:.0f} s")
