"""Trains the portrait segmenter on procedural people (figures.py) and writes its weights.

    python3 tools/training/portrait_train.py OUTPUT_DIR [--steps N] [--scenes N]

The net sees what the library gives it: the 8-bit B, G, R preview of a white-balanced RAW frame,
divided by 255. It answers two logits per pixel, background and person. Everything is seeded, so
a run gives the same weights on one machine.
"""

import argparse
import multiprocessing
import os
import time

import numpy as np
import torch
import torch.nn.functional as F

import figures
import segnet

SIDE = 320
SEED = 5070
WEIGHTS = "portrait.zsw"


def make_scene(index):
    rng = np.random.default_rng([SEED, index])
    people = 0 if rng.random() < 0.15 else None  # a share of empty scenes on top of the generator's
    scene = figures.render_scene(rng, SIDE, SIDE, people=people)
    return figures.camera_thumbnail(scene.rgb, rng), scene.person


def make_set(first, count, workers):
    with multiprocessing.Pool(workers) as pool:
        pairs = pool.map(make_scene, range(first, first + count), chunksize=16)
    images = np.stack([p[0] for p in pairs])
    labels = np.stack([p[1] for p in pairs])
    return images, labels


def to_input(images):
    """B, G, R bytes (N, H, W, 3) to the net's planes."""
    return torch.from_numpy(images).permute(0, 3, 1, 2).float() / 255.0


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


def evaluate(net, images, labels):
    """Mean IoU of the person masks of the scenes with a person at each quarter turn, and the
    share of mask pixels in the scenes without one."""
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


def finish(net, output, test_images, test_labels):
    """Measures the net on unseen scenes and stores what the library must reproduce."""
    net.eval()
    for turns, (score, empty) in evaluate(net, test_images, test_labels).items():
        print(f"unseen scenes, {90 * turns} degrees: IoU {score:.3f}, mask share without a person {empty:.4f}")

    # What the library's copies must reproduce: logits at 320 and probabilities at 288 of one
    # unseen scene.
    with torch.no_grad():
        sample = test_images[:1]
        logits = net(to_input(sample))[0].numpy()
        segnet.save_reference(os.path.join(output, "portrait_320.zsr"), sample[0], logits)
        small = np.ascontiguousarray(sample[0, 16:304, 16:304])
        probabilities = torch.softmax(net(to_input(small[None])), 1)[0].numpy()
        segnet.save_reference(os.path.join(output, "portrait_288.zsr"), small, probabilities)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--scenes", type=int, default=2500)
    parser.add_argument("--steps", type=int, default=3000)
    parser.add_argument("--batch", type=int, default=12)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--finish", action="store_true", help="measure and store the saved weights")
    parser.add_argument("--crop", type=int, default=256)
    args = parser.parse_args()
    torch.set_num_threads(4)
    torch.manual_seed(SEED)
    rng = np.random.default_rng(SEED)
    start = time.time()
    if args.finish:
        net = segnet.SegNet()
        segnet.load_weights(net, os.path.join(args.output, WEIGHTS))
        finish(net, args.output, *make_set(10**6, 200, args.workers))
        return
    images, labels = make_set(0, args.scenes, args.workers)
    test_images, test_labels = make_set(10**6, 200, args.workers)  # never seen in training
    print(f"scenes ready in {time.time() - start:.0f} s; person pixels {labels.mean():.3f}", flush=True)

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
            segnet.save_weights(net, os.path.join(args.output, WEIGHTS))
    segnet.save_weights(net, os.path.join(args.output, WEIGHTS))
    finish(net, args.output, test_images, test_labels)
    print(f"done in {time.time() - start:.0f} s")


if __name__ == "__main__":
    main()
