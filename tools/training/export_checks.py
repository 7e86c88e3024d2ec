"""Writes unseen procedural scenes beside the segmenters' tests, as PNG pictures and labels.

    python3 tools/training/export_checks.py tests/runners/scenes

Their seeds lie far from those of training, so the tests judge the nets on scenes they never saw.
Portrait scenes are the camera's B, G, R preview stored as R, G, B; sky scenes alike.
"""

import os
import sys
import zlib

import numpy as np

import figures
import sky_scenes


def write_png(path, pixels):
    h, w = pixels.shape[:2]
    colour = pixels.ndim == 3
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")

    header = w.to_bytes(4, "big") + h.to_bytes(4, "big") + bytes([8, 2 if colour else 0, 0, 0, 0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for k, people in enumerate([1, 2, 1, 3, 1, 0]):
        rng = np.random.default_rng([2 * 10**6, k])
        scene = figures.render_scene(rng, 320, 320, people=people)
        thumb = figures.camera_thumbnail(scene.rgb, rng, gain=float(rng.uniform(2, 32)))
        write_png(os.path.join(out, f"portrait_{k}.png"), thumb[..., ::-1].copy())
        write_png(os.path.join(out, f"portrait_{k}_label.png"), scene.person * 255)
    k = 0
    index = 0
    while k < 5:
        rng = np.random.default_rng([3 * 10**6, index])
        index += 1
        rgb, label = sky_scenes.render_sky_scene(rng, 384, 384)
        if not label.any():
            continue
        thumb = figures.camera_thumbnail(rgb, rng, gain=float(rng.uniform(2, 32)))
        write_png(os.path.join(out, f"sky_{k}.png"), thumb[..., ::-1].copy())
        write_png(os.path.join(out, f"sky_{k}_label.png"), label * 255)
        k += 1


if __name__ == "__main__":
    main()
