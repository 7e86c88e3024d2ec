"""Writes the unseen synthetic scenes on which the face mask's end-to-end test measures itself.

Each scene is one zlib stream: u32 width and height, its linear camera colour at preview size as
16-bit B, G, R samples (8192 = white), then its facial-skin label as bytes (0 or 255). The face
boxes are listed in a text file. The test shoots a RAW frame of each scene, runs the library's
corrections and preview, and compares the face mask with the label. The seeds lie far
from those of the training set.
"""

import argparse
import os
import sys

import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402

WHITE = 8192
FIRST_SEED = 90_000_000


def write_scene(path, rgb, skin):
    h, w = skin.shape
    body = (np.array([w, h], "<u4").tobytes() + rgb[..., ::-1].astype("<u2").tobytes()
            + skin.astype(np.uint8).tobytes())
    with open(path, "wb") as f:
        f.write(zlib.compress(body, 9))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=6)
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--min-face", type=int, default=28, help="smallest face height kept")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    lines, seed, written = [], FIRST_SEED, 0
    while written < args.count:
        rng = np.random.default_rng(seed)
        seed += 1
        scene = figures.render_scene(rng, args.size, args.size, people=int(rng.integers(1, 3)))
        faces = [f for f in scene.faces if f[3] - f[1] >= args.min_face]
        if not faces:
            continue
        name = f"face_scene_{written}"
        rgb = np.clip(np.rint(scene.rgb * WHITE), 0, 65535).astype(np.uint16)
        write_scene(os.path.join(args.out, name + ".z"), rgb, scene.skin * 255)
        for f in faces:
            lines.append(f"{written} {f[0]} {f[1]} {f[2]} {f[3]}")
        written += 1
    with open(os.path.join(args.out, "face_scenes.txt"), "w") as f:
        f.write("# scene left top right bottom (preview pixels, right and bottom exclusive)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
