"""Trains the portrait segmenter on procedural people (figures.py) and writes its weights.

    python3 tools/training/portrait_train.py OUTPUT_DIR [--steps N] [--scenes N]

The net sees what the library gives it: the 8-bit B, G, R preview of a white-balanced RAW frame,
divided by 255. It answers two logits per pixel, background and person. Everything is seeded, so
a run gives the same weights on one machine.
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

SIDE = 320
SEED = 5070
WEIGHTS = "portrait.zsw"


def make_scene(index):
    """A whole thumbnail of some shape, squeezed to the net's side as the segmenter does."""
    rng = np.random.default_rng([SEED, index])
    height, width = figures.frame_shape(rng, SIDE)
    people = 0 if rng.random() < 0.15 else None  # a share of empty scenes on top of the generator's
    scene = figures.render_scene(rng, height, width, people=people, variety=True)
    return figures.squeeze(figures.camera_thumbnail(scene.rgb, rng), scene.person, SIDE)


def to_input(images):
    """B, G, R bytes (N, H, W, 3) to the net's planes."""
    return torch.from_numpy(images).permute(0, 3, 1, 2).float() / 255.0


def finish(net, output, test_images, test_labels):
    """Measures the net on unseen scenes and stores what the library must reproduce."""
    segtrain.report(net, to_input, test_images, test_labels, "without a person")

    # What the library's copies must reproduce: logits at 320 and probabilities at 288 of one
    # unseen scene.
    with torch.no_grad():
        sample = test_images[:1]
        logits = net(to_input(sample))[0].numpy()
        segnet.save_reference(os.path.join(output, "portrait_320.zsr"), sample[0], logits)
        small = np.ascontiguousarray(sample[0, 16:304, 16:304])
        probabilities = torch.softmax(net(to_input(small[None])), 1)[0].numpy()
        segnet.save_reference(os.path.join(output, "portrait_288.zsr"), small, probabilities)


if __name__ == "__main__":
    segtrain.main(seed=SEED, weights=WEIGHTS, make_scene=make_scene, to_input=to_input, finish=finish,
                  label="person",
                  defaults={"scenes": 1200, "fresh": 0.5, "steps": 7000, "batch": 8, "crop": 256,
                            "encoder": (16, 24, 32, 64, 96), "decoder": (64, 32, 24, 16),
                            "small_scale": 0.9, "small_share": 0.25})
