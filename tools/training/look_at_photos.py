"""Runs the trained segmenters on a few real photographs and writes what they see as one PNG.

    python3 tools/training/look_at_photos.py OUTPUT.png

The photographs come with python3-skimage. Each is shown as it is and as a dark, noisy preview
such as the library's camera gives (the photograph taken as linear light, dimmed, and sent
through figures.camera_thumbnail), with the portrait mask and the sky mask of each.
"""

import sys

import numpy as np
import torch
import torch.nn.functional as F
from skimage import data

import export_checks
import figures
import segnet

PHOTOS = ["astronaut", "camera", "coffee", "chelsea", "rocket"]
MEAN = np.array([123.675, 116.28, 103.53], np.float32)
SPREAD = np.array([58.395, 57.12, 57.375], np.float32)


def square(rgb, side):
    t = torch.from_numpy(rgb.astype(np.float32)).permute(2, 0, 1)[None]
    return F.interpolate(t, size=(side, side), mode="bilinear", align_corners=False)[0].permute(1, 2, 0).numpy()


def main():
    portrait = segnet.load_net("../../models/segmenters/portrait.zsw")
    sky = segnet.load_net("../../models/segmenters/sky.zsw")
    rng = np.random.default_rng(7)
    rows = []
    for name in PHOTOS:
        photo = getattr(data, name)()
        photo = np.repeat(photo[..., None], 3, -1) if photo.ndim == 2 else photo[..., :3]
        linear = (photo / 255.0) ** 2.2
        dark = figures.camera_thumbnail(linear.astype(np.float32) * 0.15, rng, gain=16.0)[..., ::-1]
        for rgb, label in ((photo, "as taken"), (dark, "dark preview")):
            small = square(rgb, 320)
            with torch.no_grad():
                x = torch.from_numpy(small[..., ::-1].copy() / 255.0).permute(2, 0, 1)[None].float()
                person = torch.softmax(portrait(x), 1)[0, 1].numpy()
                s384 = square(rgb, 384)
                y = torch.from_numpy((s384 - MEAN) / SPREAD).permute(2, 0, 1)[None].float()
                sky_p = torch.softmax(sky(y), 1)[0, 1].numpy()
            sky_small = square(sky_p[..., None], 320)[..., 0]
            print(f"{name:16s} {label:12s}: person {np.mean(person > 0.5):.3f} (soft mask {person.mean():.3f}), "
                  f"sky {np.mean(sky_p > 0.5):.3f}")
            tile = np.concatenate([np.clip(small, 0, 255).astype(np.uint8),
                                   np.repeat((person * 255).astype(np.uint8)[..., None], 3, -1),
                                   np.repeat((sky_small * 255).astype(np.uint8)[..., None], 3, -1)], 1)
            rows.append(tile)
    export_checks.write_png(sys.argv[1], np.concatenate(rows, 0))


if __name__ == "__main__":
    main()
