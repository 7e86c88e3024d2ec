"""Procedural people in procedural night scenes, for training the segmentation networks.

Every scene is drawn in linear camera RGB after white balance (1.0 is the sensor's white) with two
labels: where a person is, and where the skin of a face is. `camera_thumbnail` then turns the scene
into what the networks see in the library: the quarter-size preview of a black-subtracted,
shading-corrected, white-balanced RAW frame, through the preview curve, with the noise of a dark
frame at a high gain.

Nothing here is random unless it draws from the generator that the caller passes, so a seed gives
the same scenes on every machine.
"""

from dataclasses import dataclass, field

import numpy as np

# The preview curve: linear 10-bit values to the 14-bit scale, through these points (monotone
# cubic between them). The library's previews use the same points.
_CURVE_POINTS = np.array(
    [(0, 0), (12, 720), (16, 960), (32, 1824), (64, 3232), (128, 5520), (256, 8704), (512, 12528),
     (768, 14592), (896, 15488), (960, 15936), (1000, 16208), (1017, 16326), (1020, 16336),
     (1021, 16335), (1022, 16331), (1023, 16324)], dtype=np.float64)


def _monotone_table(points, size):
    """Fritsch-Carlson monotone cubic through `points`, sampled at 0 .. size - 1."""
    x, y = points[:, 0], points[:, 1]
    h = np.diff(x)
    delta = np.diff(y) / h
    slopes = np.zeros_like(y)
    slopes[1:-1] = np.where(delta[:-1] * delta[1:] > 0,
                            3 * (h[:-1] + h[1:]) / ((2 * h[1:] + h[:-1]) / np.where(delta[:-1] == 0, 1, delta[:-1])
                                                    + (h[1:] + 2 * h[:-1]) / np.where(delta[1:] == 0, 1, delta[1:])),
                            0.0)
    slopes[0], slopes[-1] = delta[0], delta[-1]
    t = np.arange(size, dtype=np.float64)
    i = np.clip(np.searchsorted(x, t, side="right") - 1, 0, len(h) - 1)
    s = (t - x[i]) / h[i]
    h00, h10 = 2 * s**3 - 3 * s**2 + 1, s**3 - 2 * s**2 + s
    h01, h11 = -2 * s**3 + 3 * s**2, s**3 - s**2
    values = h00 * y[i] + h10 * h[i] * slopes[i] + h01 * y[i + 1] + h11 * h[i] * slopes[i + 1]
    return np.clip(np.rint(values), 0, 16383).astype(np.int32)


PREVIEW_CURVE = _monotone_table(_CURVE_POINTS, 1024)


@dataclass
class Scene:
    """A linear scene (H x W x 3, R G B) and its labels (H x W, 0 or 1)."""
    rgb: np.ndarray
    person: np.ndarray
    skin: np.ndarray
    faces: list = field(default_factory=list)  # (left, top, right, bottom) of each visible face


# ----------------------------------------------------------------------------------------------
# Drawing on coordinate grids. Shapes are anti-aliased by a one-pixel ramp at their edge.

def _grid(h, w):
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    return yy + 0.5, xx + 0.5


def _ellipse(yy, xx, cy, cx, ry, rx, angle=0.0):
    c, s = np.cos(angle), np.sin(angle)
    u = ((xx - cx) * c + (yy - cy) * s) / rx
    v = (-(xx - cx) * s + (yy - cy) * c) / ry
    d = (np.sqrt(u * u + v * v) - 1.0) * min(rx, ry)
    return np.clip(0.5 - d, 0.0, 1.0)


def _capsule(yy, xx, y0, x0, y1, x1, radius):
    dy, dx = y1 - y0, x1 - x0
    length2 = max(dy * dy + dx * dx, 1e-6)
    t = np.clip(((yy - y0) * dy + (xx - x0) * dx) / length2, 0.0, 1.0)
    d = np.hypot(yy - (y0 + t * dy), xx - (x0 + t * dx)) - radius
    return np.clip(0.5 - d, 0.0, 1.0)


def _polygon(yy, xx, corners):
    """Convex polygon, corners (y, x) in counter-clockwise order on screen."""
    inside = np.full(yy.shape, np.inf, dtype=np.float32)
    n = len(corners)
    for k in range(n):
        (ya, xa), (yb, xb) = corners[k], corners[(k + 1) % n]
        ny, nx = -(xb - xa), (yb - ya)
        norm = np.hypot(ny, nx) + 1e-6
        inside = np.minimum(inside, ((yy - ya) * ny + (xx - xa) * nx) / norm)
    return np.clip(inside + 0.5, 0.0, 1.0)


def _value_noise(rng, h, w, cells):
    """Smooth noise in 0 .. 1 with about `cells` features across the image."""
    gh, gw = max(2, int(cells * h / max(h, w)) + 2), max(2, int(cells * w / max(h, w)) + 2)
    grid = rng.random((gh, gw)).astype(np.float32)
    ys = np.linspace(0, gh - 1.001, h, dtype=np.float32)
    xs = np.linspace(0, gw - 1.001, w, dtype=np.float32)
    y0, x0 = ys.astype(int), xs.astype(int)
    fy, fx = (ys - y0)[:, None], (xs - x0)[None, :]
    fy, fx = fy * fy * (3 - 2 * fy), fx * fx * (3 - 2 * fx)
    a = grid[y0][:, x0]
    b = grid[y0][:, x0 + 1]
    c = grid[y0 + 1][:, x0]
    d = grid[y0 + 1][:, x0 + 1]
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy


def _texture(rng, h, w):
    """Multiplicative texture around 1 at several scales."""
    t = np.zeros((h, w), np.float32)
    amplitude = rng.uniform(0.05, 0.4)
    for cells in (4, 12, 40, 120):
        t += (_value_noise(rng, h, w, cells) - 0.5) * amplitude
        amplitude *= rng.uniform(0.4, 0.9)
    return np.clip(1.0 + t, 0.2, 2.0)


def _paint(canvas, alpha, colour):
    canvas *= (1.0 - alpha)[..., None]
    canvas += alpha[..., None] * colour


# ----------------------------------------------------------------------------------------------
# Colours, linear and white-balanced.

def _skin_colour(rng):
    # From very dark to very light skin; reddish-brown hue with a little spread.
    lightness = rng.uniform(0.04, 0.55)
    hue = np.array([1.0, rng.uniform(0.55, 0.75), rng.uniform(0.38, 0.6)], np.float32)
    return lightness * hue


def _hair_colour(rng):
    kind = rng.integers(0, 5)
    if kind == 0:  # black
        return np.full(3, rng.uniform(0.005, 0.03), np.float32)
    if kind == 1:  # brown
        return rng.uniform(0.03, 0.12) * np.array([1.0, 0.65, 0.4], np.float32)
    if kind == 2:  # blond
        return rng.uniform(0.15, 0.4) * np.array([1.0, 0.8, 0.45], np.float32)
    if kind == 3:  # grey
        return np.full(3, rng.uniform(0.1, 0.4), np.float32)
    return rng.uniform(0.05, 0.2) * np.array([1.0, 0.35, 0.15], np.float32)  # red


def _any_colour(rng, low=0.01, high=0.8):
    return (rng.uniform(low, high) * rng.dirichlet([1.0, 1.0, 1.0]) * 3).astype(np.float32).clip(0, 1.2)


# ----------------------------------------------------------------------------------------------
# Backgrounds: walls, sky, windows, lamps, and leaves of random shapes.

def _background(rng, h, w, yy, xx):
    top, bottom = _any_colour(rng, 0.005, 0.3), _any_colour(rng, 0.005, 0.3)
    ramp = (yy / h)[..., None]
    canvas = top * (1 - ramp) + bottom * ramp
    canvas = canvas * _texture(rng, h, w)[..., None]
    scale = max(h, w)
    for _ in range(rng.integers(5, 40)):
        colour = _any_colour(rng, 0.003, 0.6)
        cy, cx = rng.uniform(-0.1, 1.1) * h, rng.uniform(-0.1, 1.1) * w
        size = scale * rng.uniform(0.02, 0.35) ** 1.5
        kind = rng.integers(0, 3)
        if kind == 0:
            alpha = _ellipse(yy, xx, cy, cx, size, size * rng.uniform(0.4, 2.5), rng.uniform(0, np.pi))
        elif kind == 1:
            hh, ww = size, size * rng.uniform(0.3, 3)
            alpha = _polygon(yy, xx, [(cy - hh, cx - ww), (cy + hh, cx - ww), (cy + hh, cx + ww), (cy - hh, cx + ww)])
        else:
            alpha = _capsule(yy, xx, cy, cx, cy + rng.normal() * size * 2, cx + rng.normal() * size * 2,
                             size * rng.uniform(0.05, 0.3))
        texture = _texture(rng, h, w)[..., None] if rng.random() < 0.5 else 1.0
        _paint(canvas, alpha, colour * texture)
    # Light sources: small and far above white, as street lamps and lit windows are.
    for _ in range(rng.integers(0, 6)):
        cy, cx = rng.uniform(0, h), rng.uniform(0, w)
        r = scale * rng.uniform(0.004, 0.03)
        glow = np.exp(-((yy - cy) ** 2 + (xx - cx) ** 2) / (2 * (4 * r) ** 2))[..., None]
        lamp = np.array([1.0, rng.uniform(0.6, 1.0), rng.uniform(0.3, 1.0)], np.float32)
        canvas += glow * lamp * rng.uniform(0.05, 0.5)
        _paint(canvas, _ellipse(yy, xx, cy, cx, r, r), lamp * rng.uniform(1.0, 8.0))
    return canvas


# ----------------------------------------------------------------------------------------------
# People.

@dataclass
class _Figure:
    cx: float
    head_y: float
    r: float  # head height / 2, in pixels


def _draw_person(rng, canvas, person, skin, owner, index, yy, xx, fig, light_dir, lit=1.0):
    h, w = person.shape
    r, cx, hy = fig.r, fig.cx, fig.head_y
    tilt = rng.normal(0, 0.15)
    skin_c = _skin_colour(rng)
    cloth = _any_colour(rng, 0.01, 0.7)
    cloth_tex = _texture(rng, h, w)[..., None]
    if rng.random() < 0.4:  # stripes or checks
        period = r * rng.uniform(0.2, 0.8)
        angle = rng.uniform(0, np.pi)
        stripes = 0.5 + 0.5 * np.sign(np.sin(((xx * np.cos(angle) + yy * np.sin(angle)) / period)))
        cloth_tex = cloth_tex * (0.5 + 0.8 * stripes[..., None])
    layer = np.zeros_like(canvas)
    mask = np.zeros_like(person)

    def add(alpha, colour):
        nonlocal mask
        _paint(layer, alpha, colour)
        mask = np.maximum(mask, alpha)

    shoulder_y = hy + r * rng.uniform(1.3, 1.6)
    shoulder_w = r * rng.uniform(1.3, 1.9)
    hip_y = shoulder_y + r * rng.uniform(3.0, 4.0)
    hip_w = shoulder_w * rng.uniform(0.7, 1.0)
    sx = cx + tilt * r * 2

    # Legs, then arms behind or in front, the torso, the neck, the head.
    if hip_y < h * 1.2:
        trousers = _any_colour(rng, 0.01, 0.4)
        for side in (-1, 1):
            foot_x = sx + side * hip_w * rng.uniform(0.3, 1.0)
            add(_capsule(yy, xx, hip_y, sx + side * hip_w * 0.5, hip_y + r * 4.2, foot_x, r * 0.45), trousers)
    arm_r = r * rng.uniform(0.3, 0.42)
    arms = []
    for side in (-1, 1):
        elbow = (shoulder_y + r * rng.uniform(1.0, 2.0), sx + side * (shoulder_w + r * rng.uniform(-0.2, 1.2)))
        hand = (elbow[0] + r * rng.uniform(-0.5, 2.0), elbow[1] + side * r * rng.uniform(-1.5, 1.2))
        arms.append((side, elbow, hand))
    sleeves = cloth if rng.random() < 0.7 else skin_c
    for side, elbow, hand in arms:
        add(_capsule(yy, xx, shoulder_y + arm_r, sx + side * (shoulder_w - arm_r), *elbow, arm_r), sleeves * cloth_tex if sleeves is cloth else sleeves)
        add(_capsule(yy, xx, *elbow, *hand, arm_r * 0.9), sleeves * cloth_tex if sleeves is cloth else sleeves)
        add(_ellipse(yy, xx, hand[0], hand[1], arm_r * 1.1, arm_r * 0.9), skin_c)
    torso = _polygon(yy, xx, [(shoulder_y, sx - shoulder_w), (hip_y, cx - hip_w), (hip_y, cx + hip_w), (shoulder_y, sx + shoulder_w)])
    torso = np.maximum(torso, _capsule(yy, xx, shoulder_y + arm_r, sx - shoulder_w + arm_r, shoulder_y + arm_r, sx + shoulder_w - arm_r, arm_r))
    add(torso, cloth * cloth_tex)
    neck_w = r * rng.uniform(0.35, 0.5)
    add(_polygon(yy, xx, [(hy + r * 0.5, cx - neck_w), (shoulder_y + r * 0.2, cx - neck_w), (shoulder_y + r * 0.2, cx + neck_w), (hy + r * 0.5, cx + neck_w)]), skin_c * 0.8)

    head_angle = rng.normal(0, 0.12)
    head_rx = r * rng.uniform(0.72, 0.85)
    hair_c = _hair_colour(rng)
    style = rng.integers(0, 5)  # bald, short, long, bun, hat
    if style == 2:  # long hair falls behind the shoulders
        add(_ellipse(yy, xx, hy + r * 0.8, cx, r * 1.8, head_rx * 1.3, head_angle), hair_c * _texture(rng, h, w)[..., None])
    head = _ellipse(yy, xx, hy, cx, r, head_rx, head_angle)
    face = head.copy()
    # Shading of the face by the light, and a darker rim.
    shade = 0.6 + 0.4 * np.clip(((xx - cx) * light_dir[1] + (yy - hy) * light_dir[0]) / r, -1, 1)
    add(head, skin_c * shade[..., None] * _texture(rng, h, w)[..., None] ** 0.3)
    # Eyes, brows, mouth and nose: inside the face, so they count as face.
    ca, sa = np.cos(head_angle), np.sin(head_angle)

    def at(du, dv):  # a point of the head's own frame
        return hy + du * ca * r + dv * sa * r, cx - du * sa * r + dv * ca * r

    eye = _hair_colour(rng) * 0.5
    for side in (-1, 1):
        ey, ex = at(-0.1, side * 0.33)
        _paint(layer, _ellipse(yy, xx, ey, ex, r * 0.07, r * 0.14, head_angle), np.full(3, 0.5, np.float32) * skin_c.max())
        _paint(layer, _ellipse(yy, xx, ey, ex, r * 0.06, r * 0.06), eye)
        by, bx = at(-0.28, side * 0.33)
        _paint(layer, _ellipse(yy, xx, by, bx, r * 0.04, r * 0.17, head_angle), hair_c)
    my, mx = at(0.5, 0.0)
    _paint(layer, _ellipse(yy, xx, my, mx, r * 0.06, r * 0.22, head_angle), skin_c * np.array([0.8, 0.4, 0.4], np.float32))
    ny, nx = at(0.2, 0.06 * np.sign(light_dir[1] + 1e-3))
    _paint(layer, _ellipse(yy, xx, ny, nx, r * 0.16, r * 0.06, head_angle), skin_c * 0.7)
    if rng.random() < 0.2:  # glasses
        for side in (-1, 1):
            gy, gx = at(-0.1, side * 0.33)
            ring = np.clip(_ellipse(yy, xx, gy, gx, r * 0.17, r * 0.22) - _ellipse(yy, xx, gy, gx, r * 0.13, r * 0.18), 0, 1)
            _paint(layer, ring, np.full(3, 0.02, np.float32))
    if rng.random() < 0.3:  # beard or mask over the chin
        beard = np.clip(_ellipse(yy, xx, hy + r * 0.55, cx, r * 0.5, head_rx * 0.9, head_angle) * head, 0, 1)
        beard_colour = hair_c if rng.random() < 0.6 else _any_colour(rng, 0.1, 0.8)
        _paint(layer, beard, beard_colour)
        face = face * (1 - beard)
    # Hair or a hat over the top of the head.
    if style in (1, 2, 3):
        cap = _ellipse(yy, xx, hy - r * rng.uniform(0.25, 0.45), cx, r * 0.85, head_rx * 1.08, head_angle)
        cap = np.clip(cap * (1 - _ellipse(yy, xx, hy + r * 0.35, cx, r * 0.85, head_rx * 0.95, head_angle) * 0.95), 0, 1)
        add(cap, hair_c * _texture(rng, h, w)[..., None])
        face = face * (1 - cap)
        if style == 3:
            bun = _ellipse(yy, xx, hy - r * 1.05, cx + rng.normal() * r * 0.3, r * 0.35, r * 0.4)
            add(bun, hair_c)
            face = face * (1 - bun)
    elif style == 4:
        hat_c = _any_colour(rng, 0.01, 0.6)
        brim_y = hy - r * rng.uniform(0.35, 0.55)
        hat = np.maximum(_polygon(yy, xx, [(brim_y - r * 0.9, cx - head_rx * 0.9), (brim_y, cx - head_rx * 1.0), (brim_y, cx + head_rx * 1.0), (brim_y - r * 0.9, cx + head_rx * 0.9)]),
                         _ellipse(yy, xx, brim_y, cx, r * 0.1, head_rx * 1.5))
        add(hat, hat_c)
        face = face * (1 - hat)

    # What is in front hides what is behind: the new figure covers older labels.
    canvas *= (1 - mask)[..., None]
    canvas += layer * lit * mask[..., None]
    skin *= (1 - mask)
    skin += face * mask
    owner[mask > 0.5] = -1
    owner[face * mask > 0.5] = index
    np.maximum(person, mask, out=person)


def _box(mask):
    ys, xs = np.nonzero(mask)
    if len(ys) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1


def render_scene(rng, height, width, people=None, portrait_bias=0.6, variety=False):
    """A scene with `people` figures (random, 0 to 3, when None).

    With probability `portrait_bias` the first figure is a portrait: a large head near the middle,
    as a person framed by a phone camera would be. `variety` widens the draw: figures that the
    frame's edge cuts, and each figure in a light of its own (a silhouette before a bright window,
    or a face lit by a screen), from a quarter to two and a half times the scene's.
    """
    yy, xx = _grid(height, width)
    canvas = _background(rng, height, width, yy, xx)
    person = np.zeros((height, width), np.float32)
    skin = np.zeros((height, width), np.float32)
    if people is None:
        people = int(rng.choice([0, 1, 1, 1, 2, 2, 3]))
    light_dir = rng.normal(size=2)
    light_dir /= np.linalg.norm(light_dir) + 1e-6
    scale = min(height, width)
    figures = []
    for k in range(people):
        if k == 0 and rng.random() < portrait_bias:
            r = scale * rng.uniform(0.1, 0.25)
            figures.append(_Figure(width * rng.uniform(0.3, 0.7), height * rng.uniform(0.2, 0.5), r))
        else:
            r = scale * rng.uniform(0.025, 0.14)
            across, down = ((-0.1, 1.1), (0.0, 0.8)) if variety else ((0.05, 0.95), (0.05, 0.75))
            figures.append(_Figure(width * rng.uniform(*across), height * rng.uniform(*down), r))
    figures.sort(key=lambda f: f.r)  # the nearest, largest, last
    owner = np.full((height, width), -1, np.int32)  # whose face each pixel shows
    for index, fig in enumerate(figures):
        lit = float(np.exp(rng.uniform(np.log(0.25), np.log(2.5)))) if variety else 1.0
        _draw_person(rng, canvas, person, skin, owner, index, yy, xx, fig, light_dir, lit)
    faces = [box for box in (_box(owner == index) for index in range(len(figures))) if box is not None]

    # Light: a dark global level, a broad pool of light, and a residual tint.
    level = np.exp(rng.uniform(np.log(0.05), np.log(1.6)))
    pool_y, pool_x = rng.uniform(-0.3, 1.3) * height, rng.uniform(-0.3, 1.3) * width
    spread = scale * rng.uniform(0.3, 1.5)
    pool = np.exp(-((yy - pool_y) ** 2 + (xx - pool_x) ** 2) / (2 * spread**2))
    light = level * (rng.uniform(0.1, 0.6) + pool)
    tint = np.exp(rng.normal(0, 0.12, 3)).astype(np.float32)
    rgb = canvas * light[..., None] * tint
    return Scene(rgb.astype(np.float32), (person > 0.5).astype(np.uint8), (skin > 0.5).astype(np.uint8), faces)


# ----------------------------------------------------------------------------------------------
# The camera.

def camera_thumbnail(rgb, rng, bits=10, gain=None):
    """8-bit B, G, R preview of a linear scene, as the library makes it from a RAW frame.

    Each preview pixel averages four red, eight green and four blue samples of the mosaic, each
    with shot and read noise; the mean becomes a 10-bit level and goes through the preview curve.
    `gain` (1 .. 64) sets the noise; random, leaning high, when None.
    """
    if gain is None:
        gain = float(np.exp(rng.uniform(0.0, np.log(64.0))))
    full = float((1 << bits) - 1)
    electrons = 4000.0 / gain  # electrons at the white point
    read = rng.uniform(1.0, 4.0) * max(1.0, gain / 8.0)  # in electrons, grows a little with gain
    signal = np.clip(rgb, 0.0, 4.0) * electrons
    samples = np.array([4.0, 8.0, 4.0], np.float32)
    variance = (signal + read**2) / samples
    noisy = signal + rng.normal(size=signal.shape).astype(np.float32) * np.sqrt(variance)
    level = np.clip(np.floor(noisy / electrons * full) * (1023.0 / full), 0, 1023).astype(np.int32)
    curve = PREVIEW_CURVE[level] >> 6
    return curve[..., ::-1].astype(np.uint8).copy()  # B, G, R


# Shapes of the library's thumbnails once turned upright, as height : width, and how often each
# comes: the camera's 4:3 held either way, a square crop, and 16:9.
FRAME_ASPECTS = ((3 / 4, 0.35), (4 / 3, 0.35), (1.0, 0.15), (9 / 16, 0.075), (16 / 9, 0.075))


def frame_shape(rng, side):
    """A random thumbnail shape (height, width) whose shorter side is `side`: the runners squeeze
    the whole thumbnail to their square input, so a frame reaches the net squeezed along its
    longer side."""
    aspects, weights = zip(*FRAME_ASPECTS)
    aspect = aspects[rng.choice(len(aspects), p=weights)]
    if aspect >= 1.0:
        return int(round(side * aspect)), side
    return side, int(round(side / aspect))


def squeeze(image, label, side):
    """A thumbnail (H x W x 3 bytes) and its label brought to side x side as the runners bring it:
    a bilinear resize with half-pixel centres (the label through the same resize, cut at half)."""
    h, w = label.shape
    if (h, w) == (side, side):
        return image, label

    def axis(n):
        position = np.clip((np.arange(side) + 0.5) * n / side - 0.5, 0, n - 1)
        low = np.minimum(position.astype(int), n - 2)
        return low, (position - low).astype(np.float32)

    (y0, fy), (x0, fx) = axis(h), axis(w)
    fy, fx = fy[:, None], fx[None, :]

    def resample(plane):
        top = plane[y0][:, x0] * (1 - fx) + plane[y0][:, x0 + 1] * fx
        bottom = plane[y0 + 1][:, x0] * (1 - fx) + plane[y0 + 1][:, x0 + 1] * fx
        return top * (1 - fy) + bottom * fy

    planes = [resample(image[..., c].astype(np.float32)) for c in range(image.shape[2])]
    out = np.clip(np.rint(np.stack(planes, -1)), 0, 255).astype(np.uint8)
    return out, (resample(label.astype(np.float32)) > 0.5).astype(np.uint8)


def rotate(image, quarter_turns):
    """Quarter turns counter-clockwise, as the library's mask rotation counts them."""
    return np.ascontiguousarray(np.rot90(image, quarter_turns, axes=(0, 1)))


if __name__ == "__main__":
    import argparse
    import zlib

    parser = argparse.ArgumentParser(description="Write a contact sheet of scenes and labels as PNG.")
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=8)
    parser.add_argument("--size", type=int, default=320)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    tiles = []
    for _ in range(args.count):
        scene = render_scene(rng, args.size, args.size)
        thumb = camera_thumbnail(scene.rgb, rng)[..., ::-1]
        labels = np.stack([scene.person * 255, scene.skin * 255, np.zeros_like(scene.skin)], -1).astype(np.uint8)
        tiles.append(np.concatenate([thumb, labels], 0))
    sheet = np.concatenate(tiles, 1)

    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big"))

    h, w, _ = sheet.shape
    raw = b"".join(b"\x00" + sheet[y].tobytes() for y in range(h))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", w.to_bytes(4, "big") + h.to_bytes(4, "big") + b"\x08\x02\x00\x00\x00")
           + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    with open(args.output, "wb") as f:
        f.write(png)
