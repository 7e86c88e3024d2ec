"""Clean scenes and camera noise for training the denoisers.

Scenes are dead-leaves images in linear light (1.0 is the sensor's white): overlapping discs of
random size, each with its own colour gradient and texture, some of them blurred, the whole image
sometimes out of focus. Noise follows the sensor: shot noise proportional to the signal plus read
noise, applied to the Bayer samples before white balance.

Everything draws from the torch generator that the caller passes, so a seed fixes the data.
"""

import math
import os

import torch
import torch.nn.functional as F


def _gaussian_blur(images, sigma):
    """Blurs each image of a batch (N, C, H, W) with its own sigma (N,), reflecting at the edges."""
    radius = int(math.ceil(3 * float(sigma.max()))) if float(sigma.max()) > 0 else 0
    if radius == 0:
        return images
    offsets = torch.arange(-radius, radius + 1, dtype=images.dtype)
    s = sigma.clamp(min=1e-3)[:, None]
    kernels = torch.exp(-0.5 * (offsets[None, :] / s) ** 2)
    kernels = kernels / kernels.sum(dim=1, keepdim=True)
    n, c, h, w = images.shape
    padded = F.pad(images.reshape(1, n * c, h, w), (radius, radius, radius, radius), mode="reflect")
    k = kernels.repeat_interleave(c, dim=0)
    padded = F.conv2d(padded, k[:, None, None, :], groups=n * c)
    padded = F.conv2d(padded, k[:, None, :, None], groups=n * c)
    return padded.reshape(n, c, h, w)


def dead_leaves(count, size, generator, discs=160):
    """`count` linear RGB scenes of size x size."""
    h = w = size
    ys = torch.arange(h, dtype=torch.float32)[:, None]
    xs = torch.arange(w, dtype=torch.float32)[None, :]
    out = []
    for _ in range(count):
        # Radii with a power-law distribution: many small discs, a few that fill the frame.
        u = torch.rand(discs, generator=generator)
        rmin, rmax = 2.0, size * 0.6
        radius = (rmin ** -2 + u * (rmax ** -2 - rmin ** -2)) ** -0.5
        cy = torch.rand(discs, generator=generator) * (h + 2 * rmax * 0.3) - rmax * 0.3
        cx = torch.rand(discs, generator=generator) * (w + 2 * rmax * 0.3) - rmax * 0.3
        # Painted in order, each disc over the ones before it, within its bounding box only.
        label = torch.full((h, w), -1, dtype=torch.int64)
        for n in range(discs):
            r = float(radius[n])
            y0, y1 = max(int(cy[n] - r), 0), min(int(cy[n] + r) + 2, h)
            x0, x1 = max(int(cx[n] - r), 0), min(int(cx[n] + r) + 2, w)
            if y0 >= y1 or x0 >= x1:
                continue
            inside = (ys[y0:y1] - cy[n]) ** 2 + (xs[:, x0:x1] - cx[n]) ** 2 <= r * r
            label[y0:y1, x0:x1][inside] = n
        top = label + 1  # 0 where no disc covers the pixel
        label = label.clamp(min=0)

        # Per disc: a colour, a linear gradient, a sinusoidal texture and a fine noise texture.
        base = torch.rand(discs, 3, generator=generator) ** 2.0
        grey = torch.rand(discs, 1, generator=generator) < 0.3
        base = torch.where(grey, base.mean(dim=1, keepdim=True).expand(-1, 3), base)
        grad_dir = torch.rand(discs, generator=generator) * 2 * math.pi
        grad_amp = torch.rand(discs, generator=generator) ** 2 * 1.5 / size
        tex_freq = 0.05 + torch.rand(discs, generator=generator) * 0.8
        tex_dir = torch.rand(discs, generator=generator) * 2 * math.pi
        tex_amp = torch.rand(discs, generator=generator) ** 2 * 0.4
        tex_phase = torch.rand(discs, generator=generator) * 2 * math.pi

        g = (torch.cos(grad_dir)[label] * xs + torch.sin(grad_dir)[label] * ys) * grad_amp[label]
        phase = (torch.cos(tex_dir)[label] * xs + torch.sin(tex_dir)[label] * ys) * tex_freq[label]
        t = 1 + tex_amp[label] * torch.sin(phase + tex_phase[label])
        image = base[label].permute(2, 0, 1) * (1 + g - g.mean())[None] * t[None]
        background = torch.rand(3, 1, 1, generator=generator) ** 2
        image = torch.where((top == 0)[None], background.expand(3, h, w), image)

        # Fine grain on some discs: blurred white noise, as in fabric, foliage or stone.
        grain = torch.randn(1, 1, h, w, generator=generator)
        grain = _gaussian_blur(grain, torch.tensor([0.3 + 1.2 * float(torch.rand(1, generator=generator))]))[0]
        grain_amp = (torch.rand(discs, generator=generator) < 0.35) * torch.rand(discs, generator=generator) * 0.5
        image = image * (1 + grain_amp[label] * grain).clamp(min=0)
        out.append(image.clamp(min=0))
    images = torch.stack(out)
    # Defocus on part of the scenes, sharp elsewhere.
    sigma = torch.rand(count, generator=generator) * 2.0 * (torch.rand(count, generator=generator) < 0.4)
    images = _gaussian_blur(images, sigma)
    # Exposure: night scenes are mostly dark, with a few bright ones.
    exposure = torch.exp(torch.rand(count, 1, 1, 1, generator=generator) * math.log(40.0)) / 40.0
    return (images * exposure / images.amax(dim=(1, 2, 3), keepdim=True).clamp(min=1e-3)).clamp(0, 1)


def load_photographs(folder):
    """The training photographs that the picture benchmark writes (NAME.npy: float32, height x
    width x R, G, B in linear light, 1 at the photograph's white), as (3, H, W) tensors."""
    import numpy as np
    names = sorted(name for name in os.listdir(folder) if name.endswith(".npy"))
    if not names:
        raise FileNotFoundError("no photographs in %s" % folder)
    return [torch.from_numpy(np.load(os.path.join(folder, name))).permute(2, 0, 1).contiguous()
            for name in names]


def photo_patches(photos, count, size, generator):
    """`count` linear RGB scenes of size x size cut from the photographs: at random places, at full
    size or shrunk by area by up to half, mirrored at random, and exposed from dark to bright as
    the dead-leaves scenes are."""
    out = []
    for _ in range(count):
        photo = photos[int(torch.randint(0, len(photos), (1,), generator=generator))]
        shrink = 1 + int(torch.randint(0, 2, (1,), generator=generator))
        side = size * shrink
        _, h, w = photo.shape
        y = int(torch.randint(0, h - side + 1, (1,), generator=generator))
        x = int(torch.randint(0, w - side + 1, (1,), generator=generator))
        patch = photo[:, y:y + side, x:x + side]
        if shrink > 1:
            patch = F.avg_pool2d(patch[None], shrink)[0]
        out.append(patch)
    images = torch.stack(out)
    exposure = torch.exp(torch.rand(count, 1, 1, 1, generator=generator) * math.log(40.0)) / 40.0
    return (images * exposure / images.amax(dim=(1, 2, 3), keepdim=True).clamp(min=1e-3)).clamp(0, 1)


def noise_levels(count, generator, heavy=0.03):
    """Shot-noise gain and read-noise variance for each image, from none to heavy (log-uniform)."""
    shot = torch.exp(math.log(1e-5) + torch.rand(count, generator=generator) * math.log(heavy / 1e-5))
    read = shot * torch.exp(math.log(1e-3) + torch.rand(count, generator=generator) * math.log(1e3)) * 0.02
    clean = torch.rand(count, generator=generator) < 0.15
    shot = torch.where(clean, torch.zeros_like(shot), shot)
    read = torch.where(clean, torch.zeros_like(read), read)
    return shot, read


def add_sensor_noise(signal, shot, read, generator):
    """Shot and read noise on linear samples; shot, read have one value per image."""
    var = shot[:, None, None, None] * signal.clamp(min=0) + read[:, None, None, None]
    return signal + torch.randn(signal.shape, generator=generator) * var.sqrt()


def mosaic(rgb):
    """RGGB quads (N, 4, H/2, W/2) of R, Gr, Gb, B from linear RGB (N, 3, H, W)."""
    return torch.stack([rgb[:, 0, 0::2, 0::2], rgb[:, 1, 0::2, 1::2],
                        rgb[:, 1, 1::2, 0::2], rgb[:, 2, 1::2, 1::2]], dim=1)


_BILINEAR = torch.tensor([[1.0, 2.0, 1.0], [2.0, 4.0, 2.0], [1.0, 2.0, 1.0]])[None, None].repeat(3, 1, 1, 1)
_bayer_masks = {}


def _bayer_mask(h, w):
    """Where each of R, G, B was sampled, and the weight of the neighbours that fill the rest."""
    if (h, w) not in _bayer_masks:
        mask = torch.zeros(1, 3, h, w)
        mask[:, 0, 0::2, 0::2] = 1
        mask[:, 1, 0::2, 1::2] = 1
        mask[:, 1, 1::2, 0::2] = 1
        mask[:, 2, 1::2, 1::2] = 1
        den = F.conv2d(F.pad(mask, (1, 1, 1, 1), mode="reflect"), _BILINEAR, groups=3)
        _bayer_masks[(h, w)] = (mask.bool(), den)
    return _bayer_masks[(h, w)]


def demosaic_bilinear(quads):
    """Bilinear demosaic of RGGB quads back to full-resolution RGB."""
    n, _, hq, wq = quads.shape
    h, w = 2 * hq, 2 * wq
    bayer = torch.zeros(n, 3, h, w)
    bayer[:, 0, 0::2, 0::2] = quads[:, 0]
    bayer[:, 1, 0::2, 1::2] = quads[:, 1]
    bayer[:, 1, 1::2, 0::2] = quads[:, 2]
    bayer[:, 2, 1::2, 1::2] = quads[:, 3]
    mask, den = _bayer_mask(h, w)
    full = F.conv2d(F.pad(bayer, (1, 1, 1, 1), mode="reflect"), _BILINEAR, groups=3) / den
    return torch.where(mask.expand(n, -1, -1, -1), bayer, full)


def gamma(x):
    return x.clamp(0, 1) ** (1 / 2.2)


def _box(h, w, y0, x0, y1, x1):
    ys = torch.arange(h)[:, None]
    xs = torch.arange(w)[None, :]
    return (ys >= y0) & (ys < y1) & (xs >= x0) & (xs < x1)


def night_street(count, size, generator):
    """`count` linear RGB scenes of size x size, nearer a street at night than the dead leaves:
    dark flat walls and panels next to fine texture (brick, foliage, asphalt), charts of flat
    cells with dark borders, lit windows, and lamps that clip with a glow around them. The flat
    areas beside texture and edges are where a net that reaches a few dozen pixels most easily
    takes noise for detail."""
    h = w = size
    ys = torch.arange(h, dtype=torch.float32)[:, None]
    xs = torch.arange(w, dtype=torch.float32)[None, :]
    rand = lambda *shape: torch.rand(shape, generator=generator)
    out = []
    for _ in range(count):
        # A dim, slightly tinted ground level; night scenes sit far below the sensor's white.
        tint = 0.7 + 0.6 * rand(3, 1, 1)
        image = (0.005 + 0.05 * float(rand(1)) ** 2) * tint * torch.ones(3, h, w)
        # Walls and panels: flat rectangles, some with a fine texture, some left plain.
        for _ in range(int(3 + 6 * float(rand(1)))):
            y0, x0 = int(rand(1) * h * 0.9), int(rand(1) * w * 0.9)
            y1 = min(h, y0 + int(8 + rand(1) * h * 0.7))
            x1 = min(w, x0 + int(8 + rand(1) * w * 0.7))
            mask = _box(h, w, y0, x0, y1, x1)
            level = (0.01 + 0.3 * float(rand(1)) ** 2) * (0.6 + 0.8 * rand(3, 1, 1))
            if float(rand(1)) < 0.3:
                level = level.mean().expand(3, 1, 1)
            patch = level.expand(3, h, w).clone()
            kind = float(rand(1))
            if kind < 0.3:
                # Fine grain: foliage, stone or asphalt, a pixel or two across.
                grain = torch.randn(1, 1, h, w, generator=generator)
                grain = _gaussian_blur(grain, torch.tensor([0.4 + 0.8 * float(rand(1))]))[0]
                patch = patch * (1 + (0.2 + 0.5 * float(rand(1))) * grain).clamp(min=0)
            elif kind < 0.45:
                # Brick or tiles: thin dark joints on a regular grid.
                pitch_y, pitch_x = 3 + int(rand(1) * 8), 6 + int(rand(1) * 14)
                joint = ((ys.long() % pitch_y) == 0) | ((xs.long() % pitch_x) == 0)
                patch = patch * torch.where(joint, 0.4, 1.0)[None]
            elif kind < 0.6:
                # Fine stripes: blinds, railings, fabric.
                freq, angle = 0.5 + 1.5 * float(rand(1)), float(rand(1)) * math.pi
                stripes = torch.sin((math.cos(angle) * xs + math.sin(angle) * ys) * freq)
                patch = patch * (1 + 0.4 * float(rand(1)) * stripes)[None]
            image = torch.where(mask[None], patch, image)
        # A chart of flat cells with dark borders, of a few dozen pixels, on part of the scenes.
        if float(rand(1)) < 0.4:
            cell = int(12 + rand(1) * 30)
            border = 1 + int(rand(1) * 4)
            rows, cols = 1 + int(rand(1) * 4), 1 + int(rand(1) * 5)
            y0, x0 = int(rand(1) * max(h - rows * cell, 1)), int(rand(1) * max(w - cols * cell, 1))
            dark = 0.002 + 0.01 * float(rand(1))
            for r in range(rows):
                for c in range(cols):
                    cy, cx = y0 + r * cell, x0 + c * cell
                    image[:, cy:cy + cell, cx:cx + cell] = dark
                    grey = 0.01 + 0.4 * float(rand(1)) ** 2
                    image[:, cy + border:cy + cell - border, cx + border:cx + cell - border] = grey
        # Lit windows: small warm rectangles, some in rows.
        for _ in range(int(rand(1) * 8)):
            y0, x0 = int(rand(1) * h), int(rand(1) * w)
            y1, x1 = min(h, y0 + 2 + int(rand(1) * 12)), min(w, x0 + 2 + int(rand(1) * 10))
            warm = torch.tensor([1.0, 0.75, 0.4])[:, None, None] * (0.2 + 0.8 * float(rand(1)))
            image[:, y0:y1, x0:x1] = warm.expand(3, y1 - y0, x1 - x0)
        # Lamps: tiny discs far above white, with a glow that falls off around them.
        for _ in range(int(rand(1) * 4)):
            cy, cx = float(rand(1)) * h, float(rand(1)) * w
            r = 1 + 4 * float(rand(1))
            d2 = (ys - cy) ** 2 + (xs - cx) ** 2
            colour = torch.tensor([1.0, 0.8 + 0.2 * float(rand(1)), 0.4 + 0.6 * float(rand(1))])
            glow = 0.3 * float(rand(1)) * torch.exp(-d2 / (2 * (r * (3 + 6 * float(rand(1)))) ** 2))
            disc = (d2 <= r * r).float() * 4.0
            image = image + colour[:, None, None] * (disc + glow)[None]
        out.append(image.clamp(min=0))
    images = torch.stack(out)
    sigma = rand(count) * 1.2 * (rand(count) < 0.3)
    images = _gaussian_blur(images, sigma)
    # Exposure, mostly dark; lamps clip, as they do in a night frame.
    exposure = torch.exp(rand(count, 1, 1, 1) * math.log(20.0)) / 20.0
    return (images * exposure * 3.0).clamp(0, 1)
