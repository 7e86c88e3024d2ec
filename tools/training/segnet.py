"""The small encoder-decoder that both segmenters use, and how its weights are stored.

Every layer is one the library's engine runs: 3 x 3 convolutions with a fused relu (stride 2 on the
way down), bilinear doubling with half-pixel centres, channel concatenation and a 1 x 1 head. The
side must be a multiple of 32.
"""

import struct

import numpy as np
import torch
from torch import nn
import torch.nn.functional as F

# Channels of the five levels below the input, and of the decoder's four.
ENCODER = (16, 24, 32, 48, 64)
DECODER = (48, 32, 24, 16)


class SegNet(nn.Module):
    def __init__(self, inputs=3, classes=2, encoder=ENCODER, decoder=DECODER):
        super().__init__()
        self.down = nn.ModuleList()
        previous = inputs
        for width in encoder:
            self.down.append(nn.Conv2d(previous, width, 3, stride=2, padding=1))
            previous = width
        self.extra = nn.Conv2d(encoder[1], encoder[1], 3, padding=1)  # more detail at a quarter
        self.bottom = nn.Conv2d(encoder[-1], encoder[-1], 3, padding=1)
        self.up = nn.ModuleList()
        previous = encoder[-1]
        for width, skip in zip(decoder, reversed(encoder[:-1])):
            self.up.append(nn.Conv2d(previous + skip, width, 3, padding=1))
            previous = width
        self.head = nn.Conv2d(previous, classes, 1)

    def forward(self, x):
        skips = []
        for i, conv in enumerate(self.down):
            x = F.relu(conv(x))
            if i == 1:
                x = F.relu(self.extra(x))
            skips.append(x)
        x = F.relu(self.bottom(x))
        for conv, skip in zip(self.up, reversed(skips[:-1])):
            x = F.interpolate(x, scale_factor=2, mode="bilinear", align_corners=False)
            x = F.relu(conv(torch.cat([x, skip], 1)))
        x = self.head(x)
        return F.interpolate(x, scale_factor=2, mode="bilinear", align_corners=False)


def layers(net):
    """The convolutions in the order that the library's builder reads them."""
    return list(net.down[:2]) + [net.extra] + list(net.down[2:]) + [net.bottom] + list(net.up) + [net.head]


def save_weights(net, path):
    """'ZSW1', the layer count, then per layer: out, in, kh, kw (i32), weights and bias (f32)."""
    with open(path, "wb") as f:
        convs = layers(net)
        f.write(b"ZSW1" + struct.pack("<i", len(convs)))
        for conv in convs:
            w = conv.weight.detach().cpu().numpy().astype("<f4")
            b = conv.bias.detach().cpu().numpy().astype("<f4")
            f.write(struct.pack("<4i", *w.shape))
            f.write(w.tobytes())
            f.write(b.tobytes())


def load_weights(net, path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"ZSW1"
    count = struct.unpack_from("<i", data, 4)[0]
    offset = 8
    convs = layers(net)
    assert count == len(convs)
    for conv in convs:
        shape = struct.unpack_from("<4i", data, offset)
        offset += 16
        n = int(np.prod(shape))
        w = np.frombuffer(data, "<f4", n, offset).reshape(shape)
        offset += 4 * n
        b = np.frombuffer(data, "<f4", shape[0], offset)
        offset += 4 * shape[0]
        conv.weight.data = torch.from_numpy(w.copy())
        conv.bias.data = torch.from_numpy(b.copy())


def save_reference(path, inputs, outputs):
    """'ZSR1', then the input bytes (H, W, 3) and the output floats (C, H, W), each with its shape."""
    with open(path, "wb") as f:
        f.write(b"ZSR1")
        f.write(struct.pack("<3i", *inputs.shape))
        f.write(np.ascontiguousarray(inputs, np.uint8).tobytes())
        f.write(struct.pack("<3i", *outputs.shape))
        f.write(np.ascontiguousarray(outputs, "<f4").tobytes())


def iou(predicted, truth):
    union = np.logical_or(predicted, truth).sum()
    return 1.0 if union == 0 else np.logical_and(predicted, truth).sum() / union
