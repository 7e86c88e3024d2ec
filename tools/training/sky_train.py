"""Trains the sky segmenter on procedural skylines (sky_scenes.py) and writes its weights.

    python3 tools/training/sky_train.py OUTPUT_DIR [--steps N] [--scenes N]

The net sees the 8-bit preview of a white-balanced RAW frame as R, G, B, each less its mean and
divided by its spread, and answers two logits per pixel, ground and sky (the library's copy ends in
a softmax). Everything is seeded, so a run gives the same weights on one machine.
"""

import os

# Idle OpenMP threads sleep instead of spinning: on a processor that other work shares, spinning
# threads made each step several times slower.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402

import figures  # noqa: E402
import segnet  # noqa: E402
import segtrain  # noqa: E402
import sky_scenes  # noqa: E402

SIDE = 384
SEED = 384
WEIGHTS = "sky.zsw"


def make_scene(index):
    """A whole thumbnail of some shape, squeezed to the net's side as the segmenter does."""
    rng = np.random.default_rng([SEED, index])
    height, width = figures.frame_shape(rng, SIDE)
    rgb, label = sky_scenes.render_sky_scene(rng, height, width)
    image, label = figures.squeeze(figures.camera_thumbnail(rgb, rng), label, SIDE)
    return image[..., ::-1].copy(), label  # R, G, B


MEAN = torch.tensor([123.675, 116.28, 103.53]).view(1, 3, 1, 1)
SPREAD = torch.tensor([58.395, 57.12, 57.375]).view(1, 3, 1, 1)


def to_input(images):
    """R, G, B bytes (N, H, W, 3) to the net's planes."""
    return (torch.from_numpy(images).permute(0, 3, 1, 2).float() - MEAN) / SPREAD


def finish(net, output, test_images, test_labels):
    """Measures the net on unseen scenes and stores what the library must reproduce."""
    segtrain.report(net, to_input, test_images, test_labels, "without sky")

    # What the library's copy must reproduce: the probabilities of one unseen scene.
    with torch.no_grad():
        sample = test_images[:1]
        probabilities = torch.softmax(net(to_input(sample)), 1)[0].numpy()
        segnet.save_reference(os.path.join(output, "sky_384.zsr"), sample[0], probabilities)


if __name__ == "__main__":
    segtrain.main(seed=SEED, weights=WEIGHTS, make_scene=make_scene, to_input=to_input, finish=finish,
                  label="sky",
                  defaults={"scenes": 1200, "fresh": 0.5, "steps": 4500, "batch": 8, "crop": 288,
                            "encoder": segnet.ENCODER, "decoder": segnet.DECODER})
