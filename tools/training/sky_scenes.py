"""Procedural night skylines for training the sky segmenter.

`render_sky_scene` draws a linear camera-RGB scene (as figures.py does: white-balanced, 1.0 is the
sensor's white) with its sky label: a sky of gradients, glow, clouds, stars and sometimes a moon
above a horizon of hills, buildings with lit windows and trees, crossed at times by poles and wires;
and now and then a scene with no sky at all. figures.camera_thumbnail turns it into what the net
sees. Run as a script for a contact sheet PNG.
"""

import numpy as np

import figures


def _profile(rng, w):
    """Height of the horizon above the bottom, per column, as a fraction of the height."""
    x = np.arange(w, dtype=np.float32) / w
    base = rng.uniform(0.15, 0.8)
    slope = rng.normal(0, 0.15)
    hills = (figures._value_noise(rng, 1, w, rng.integers(2, 8))[0] - 0.5) * rng.uniform(0, 0.4)
    profile = base + slope * (x - 0.5) + hills
    kind = rng.integers(0, 3)  # 0 open land, 1 city, 2 trees
    buildings = []
    if kind == 1:
        left = rng.uniform(-0.1, 0.1)
        while left < 1.0:
            width = rng.uniform(0.02, 0.2)
            top = profile[min(w - 1, max(0, int(left * w)))] + rng.uniform(0.0, 0.5) ** 1.5
            columns = (x >= left) & (x < left + width)
            profile = np.where(columns, np.maximum(profile, top), profile)
            buildings.append((left, left + width, top))
            left += width + (rng.uniform(0, 0.1) if rng.random() < 0.5 else 0.0)
    elif kind == 2:
        bumps = figures._value_noise(rng, 1, w, rng.integers(20, 80))[0]
        profile = profile + bumps * rng.uniform(0.03, 0.2)
    return np.clip(profile, 0.02, 0.98), buildings


def _sky(rng, h, w, yy, xx):
    ramp = (yy / h)[..., None]
    zenith = rng.uniform(0.001, 0.05) * np.array([rng.uniform(0.2, 0.6), rng.uniform(0.3, 0.7), 1.0], np.float32)
    if rng.random() < 0.6:  # city glow or twilight at the horizon
        horizon = rng.uniform(0.01, 0.4) * np.array([1.0, rng.uniform(0.4, 0.9), rng.uniform(0.2, 0.9)], np.float32)
    else:
        horizon = zenith * rng.uniform(1.0, 4.0)
    if rng.random() < 0.15:  # an evening that is still bright
        zenith, horizon = zenith * 10, horizon * 3
    power = rng.uniform(0.5, 3.0)
    sky = zenith + (horizon - zenith) * ramp ** power
    if rng.random() < 0.6:
        clouds = figures._value_noise(rng, h, w, rng.integers(3, 12)) * figures._value_noise(rng, h, w, 30)
        cover = np.clip((clouds - rng.uniform(0.1, 0.5)) * 3, 0, 1)[..., None]
        tone = horizon * rng.uniform(0.3, 1.5)
        sky = sky * (1 - cover) + tone * cover
    if rng.random() < 0.5:
        count = rng.integers(10, 200)
        for y, x, b in zip(rng.uniform(0, h, count), rng.uniform(0, w, count), rng.uniform(0.05, 1.0, count)):
            sky[int(y), int(x)] += b
    if rng.random() < 0.25:
        cy, cx, r = rng.uniform(0, 0.5) * h, rng.uniform(0, w), rng.uniform(0.01, 0.04) * max(h, w)
        figures._paint(sky, figures._ellipse(yy, xx, cy, cx, r, r), np.full(3, rng.uniform(1.0, 6.0), np.float32))
    return sky


def render_sky_scene(rng, height, width):
    """Linear R, G, B (H x W x 3) and the sky label (H x W, 0 or 1)."""
    yy, xx = figures._grid(height, width)
    ground = figures._background(rng, height, width, yy, xx)
    if rng.random() < 0.12:  # indoors, or a wall that fills the frame
        label = np.zeros((height, width), np.uint8)
        rgb = ground
    else:
        profile, buildings = _profile(rng, width)
        horizon = height * (1 - profile)  # row of the horizon in each column
        sky_alpha = np.clip(horizon[None, :] - yy + 0.5, 0, 1)
        ground *= rng.uniform(0.05, 1.0)
        for left, right, top in buildings:  # lit windows
            if rng.random() < 0.6:
                colour = np.array([1.0, rng.uniform(0.6, 0.95), rng.uniform(0.3, 0.8)], np.float32)
                step = rng.uniform(0.006, 0.02) * width
                for wy in np.arange(height * (1 - top) + step, height, step * 1.6):
                    for wx in np.arange(left * width + step / 2, right * width - step / 2, step * 1.5):
                        if rng.random() < 0.35:
                            y0, x0 = int(wy), int(wx)
                            ground[y0:y0 + max(1, int(step * 0.8)), x0:x0 + max(1, int(step * 0.6))] = colour * rng.uniform(0.2, 3.0)
        sky = _sky(rng, height, width, yy, xx)
        rgb = sky * sky_alpha[..., None] + ground * (1 - sky_alpha[..., None])
        occluder = np.zeros((height, width), np.float32)
        for _ in range(rng.integers(0, 4) if rng.random() < 0.4 else 0):  # poles, wires, branches
            y0, x0 = rng.uniform(0, height), rng.uniform(-0.2, 1.2) * width
            y1, x1 = rng.uniform(0, height), rng.uniform(-0.2, 1.2) * width
            occluder = np.maximum(occluder, figures._capsule(yy, xx, y0, x0, y1, x1, rng.uniform(0.5, 6.0)))
        dark = figures._any_colour(rng, 0.002, 0.05)
        figures._paint(rgb, occluder, dark)
        label = ((sky_alpha * (1 - occluder)) > 0.5).astype(np.uint8)
    level = np.exp(rng.uniform(np.log(0.1), np.log(2.0)))
    tint = np.exp(rng.normal(0, 0.12, 3)).astype(np.float32)
    return (rgb * level * tint).astype(np.float32), label


if __name__ == "__main__":
    import sys
    import zlib

    rng = np.random.default_rng(1)
    tiles = []
    for _ in range(8):
        rgb, label = render_sky_scene(rng, 256, 256)
        thumb = figures.camera_thumbnail(rgb, rng, gain=4.0)[..., ::-1]
        tiles.append(np.concatenate([thumb, np.repeat(label[..., None] * 255, 3, -1)], 0))
    sheet = np.concatenate(tiles, 1)
    h, w, _ = sheet.shape

    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")

    raw = b"".join(b"\x00" + sheet[y].tobytes() for y in range(h))
    with open(sys.argv[1], "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", w.to_bytes(4, "big") + h.to_bytes(4, "big") + b"\x08\x02\x00\x00\x00")
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
