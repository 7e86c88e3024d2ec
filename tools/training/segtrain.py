"""What the portrait and the sky trainings share: the scene sets, the augmentation, the measure,
and the seeded training loop with its command line."""

import argparse
import collections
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


class FreshScenes:
    """New scenes drawn beside the training, handed out strictly in index order so that a run is
    the same however fast its workers are. At most `ahead` scenes wait in memory."""

    def __init__(self, make_scene, first, workers, ahead=16):
        self.pool = multiprocessing.Pool(workers)
        self.make_scene, self.next_index = make_scene, first
        self.waiting = collections.deque()
        for _ in range(ahead):
            self._submit()

    def _submit(self):
        self.waiting.append(self.pool.apply_async(self.make_scene, (self.next_index,)))
        self.next_index += 1

    def take(self):
        scene = self.waiting.popleft().get()
        self._submit()
        return scene

    def close(self):
        self.pool.terminate()


def augment(rng, images, labels, crop, turned):
    """A random square crop of each scene when `crop` is below the side, a mirror of about half of
    them, and a quarter turn for a share `turned` of the batches (the segmenters turn their input
    upright, so the nets mostly see upright scenes)."""
    crop = min(crop, images.shape[1], images.shape[2])
    x_out = np.empty((len(images), crop, crop, images.shape[3]), images.dtype)
    y_out = np.empty((len(images), crop, crop), labels.dtype)
    for k in range(len(images)):
        y, x = rng.integers(0, images.shape[1] - crop + 1), rng.integers(0, images.shape[2] - crop + 1)
        step = -1 if rng.random() < 0.5 else 1
        x_out[k] = images[k, y:y + crop, x:x + crop][:, ::step]
        y_out[k] = labels[k, y:y + crop, x:x + crop][:, ::step]
    if rng.random() < turned:
        turns = rng.integers(1, 4)
        x_out, y_out = np.rot90(x_out, turns, (1, 2)), np.rot90(y_out, turns, (1, 2))
    return np.ascontiguousarray(x_out), np.ascontiguousarray(y_out)


def shrink(images, labels, side):
    """A batch of bytes and labels brought to another side by the bilinear resize the runners use."""
    x = torch.from_numpy(images).permute(0, 3, 1, 2).float()
    x = F.interpolate(x, size=(side, side), mode="bilinear", align_corners=False)
    y = F.interpolate(torch.from_numpy(labels)[:, None].float(), size=(side, side), mode="bilinear",
                      align_corners=False)
    images = x.round().clamp(0, 255).byte().permute(0, 2, 3, 1).contiguous().numpy()
    return images, (y[:, 0] > 0.5).numpy().astype(np.uint8)


def evaluate(net, to_input, images, labels):
    """Over upright scenes: the mean IoU of the masks of the scenes that have the class, the mean
    probability of the class off it in those scenes, and the share of mask pixels and the mean
    probability in the scenes that have none."""
    scores, stray, empty, empty_soft = [], [], [], []
    with torch.no_grad():
        for i in range(0, len(images), 16):
            probability = torch.softmax(net(to_input(images[i:i + 16])), 1)[:, 1].numpy()
            for p, t in zip(probability, labels[i:i + 16]):
                if t.any():
                    scores.append(segnet.iou(p > 0.5, t))
                    stray.append(p[t == 0].mean() if (t == 0).any() else 0.0)
                else:
                    empty.append((p > 0.5).mean())
                    empty_soft.append(p.mean())
    mean = lambda v: float(np.mean(v)) if v else 0.0  # noqa: E731
    return mean(scores), mean(stray), mean(empty), mean(empty_soft)


def report(net, to_input, images, labels, absent):
    net.eval()
    score, stray, empty, empty_soft = evaluate(net, to_input, images, labels)
    print(f"unseen scenes: IoU {score:.3f}, mean probability off the class {stray:.4f}; "
          f"{absent}: mask share {empty:.4f}, mean probability {empty_soft:.4f}", flush=True)
    return score


def main(*, seed, weights, make_scene, to_input, finish, label, defaults):
    """Trains a segmenter from the command line. `finish(net, output, images, labels)` measures the
    net on unseen scenes and stores what the library must reproduce; `label` names the class in the
    log; `defaults` holds the default scene count, new scenes a step, steps, batch, crop side and
    widths, and for a net that runs at two sides, the scale and share of the batches shown smaller
    (`small_scale`, `small_share`)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--scenes", type=int, default=defaults["scenes"], help="scenes at the start")
    parser.add_argument("--fresh", type=float, default=defaults["fresh"],
                        help="new scenes that replace old ones at each step")
    parser.add_argument("--steps", type=int, default=defaults["steps"])
    parser.add_argument("--batch", type=int, default=defaults["batch"])
    parser.add_argument("--rate", type=float, default=3e-3, help="peak learning rate")
    parser.add_argument("--threads", type=int, default=2, help="PyTorch's threads")
    parser.add_argument("--workers", type=int, default=4, help="processes drawing the first scenes")
    parser.add_argument("--scene-workers", type=int, default=1, help="processes drawing new scenes")
    parser.add_argument("--finish", action="store_true", help="measure and store the saved weights")
    parser.add_argument("--crop", type=int, default=defaults["crop"], help="train on crops of this side")
    parser.add_argument("--turned", type=float, default=0.0, help="share of turned batches")
    parser.add_argument("--encoder", type=str, default=",".join(map(str, defaults["encoder"])))
    parser.add_argument("--decoder", type=str, default=",".join(map(str, defaults["decoder"])))
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    start = time.time()
    if args.finish:
        net = segnet.load_net(os.path.join(args.output, weights))
        finish(net, args.output, *make_set(make_scene, UNSEEN_FIRST, UNSEEN_COUNT, args.workers))
        return
    images, labels = make_set(make_scene, 0, args.scenes, args.workers)
    test_images, test_labels = make_set(make_scene, UNSEEN_FIRST, UNSEEN_COUNT, args.workers)
    print(f"scenes ready in {time.time() - start:.0f} s; {label} pixels {labels.mean():.3f}", flush=True)
    fresh = FreshScenes(make_scene, args.scenes, args.scene_workers) if args.fresh > 0 else None

    os.makedirs(args.output, exist_ok=True)
    net = segnet.SegNet(encoder=tuple(int(c) for c in args.encoder.split(",")),
                        decoder=tuple(int(c) for c in args.decoder.split(",")))
    optimiser = torch.optim.Adam(net.parameters(), lr=args.rate)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=args.rate, total_steps=args.steps,
                                                   pct_start=0.05)
    for step in range(args.steps):
        if fresh is not None:
            for _ in range(int((step + 1) * args.fresh) - int(step * args.fresh)):
                slot = rng.integers(len(images))
                images[slot], labels[slot] = fresh.take()
        net.train()
        pick = rng.choice(len(images), args.batch, replace=False)
        x, y = augment(rng, images[pick], labels[pick], args.crop, args.turned)
        if "small_scale" in defaults and rng.random() < defaults["small_share"]:
            x, y = shrink(x, y, 32 * int(x.shape[1] * defaults["small_scale"] / 32))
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
        if step % 1000 == 999:
            report(net, to_input, test_images[:100], test_labels[:100], "without " + label)
    if fresh is not None:
        fresh.close()
    segnet.save_weights(net, os.path.join(args.output, weights))
    finish(net, args.output, test_images, test_labels)
    print(f"done in {time.time() - start:.0f} s")
