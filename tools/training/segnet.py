"""The small encoder-decoder that both segmenters use, and how its weights are stored.

Every layer is one the library's engine runs: 3 x 3 convolutions with a fused relu (stride 2 on the
way down), bilinear doubling with half-pixel centres, channel concatenation and a 1 x 1 head. The
side must be a multiple of 32. Training normalises each convolution's output over the batch, which
makes the plain stack learn quickly; the stored weights have those normalisations folded in.
"""

import struct

import numpy as np
import torch
from torch import nn
import torch.nn.functional as F

# Channels of the five levels below the input, and of the decoder's four.
ENCODER = (16, 24, 32, 48, 64)
DECODER = (48, 32, 24, 16)


class ConvNorm(nn.Module):
    """A convolution and the batch normalisation that training puts behind it."""

    def __init__(self, inputs, outputs, stride=1):
        super().__init__()
        self.conv = nn.Conv2d(inputs, outputs, 3, stride=stride, padding=1)
        self.norm = nn.BatchNorm2d(outputs)

    def forward(self, x):
        return self.norm(self.conv(x))

    def folded(self):
        """The weights and bias of one convolution that computes the same in evaluation."""
        gain = self.norm.weight / torch.sqrt(self.norm.running_var + self.norm.eps)
        weight = self.conv.weight * gain.view(-1, 1, 1, 1)
        bias = (self.conv.bias - self.norm.running_mean) * gain + self.norm.bias
        return weight, bias

    def load(self, weight, bias):
        self.conv.weight.data, self.conv.bias.data = weight, bias
        self.norm.reset_parameters()
        self.norm.reset_running_stats()
        self.norm.eps = 0.0  # the folded weights need no further guard


class SegNet(nn.Module):
    def __init__(self, inputs=3, classes=2, encoder=ENCODER, decoder=DECODER):
        super().__init__()
        self.down = nn.ModuleList()
        previous = inputs
        for width in encoder:
            self.down.append(ConvNorm(previous, width, stride=2))
            previous = width
        self.extra = ConvNorm(encoder[1], encoder[1])  # more detail at a quarter
        self.bottom = ConvNorm(encoder[-1], encoder[-1])
        self.up = nn.ModuleList()
        previous = encoder[-1]
        for width, skip in zip(decoder, reversed(encoder[:-1])):
            self.up.append(ConvNorm(previous + skip, width))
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


def _weights(layer):
    if isinstance(layer, ConvNorm):
        return layer.folded()
    return layer.weight, layer.bias


def save_weights(net, path):
    """'ZSW1', the layer count, then per layer: out, in, kh, kw (i32), weights and bias (f32)."""
    with open(path, "wb") as f:
        convs = layers(net)
        f.write(b"ZSW1" + struct.pack("<i", len(convs)))
        for conv in convs:
            weight, bias = _weights(conv)
            w = weight.detach().cpu().numpy().astype("<f4")
            b = bias.detach().cpu().numpy().astype("<f4")
            f.write(struct.pack("<4i", *w.shape))
            f.write(w.tobytes())
            f.write(b.tobytes())


def widths(path):
    """The encoder's and the decoder's channels of a stored net, for building it again."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"ZSW1"
    count = struct.unpack_from("<i", data, 4)[0]
    offset, outputs = 8, []
    for _ in range(count):
        shape = struct.unpack_from("<4i", data, offset)
        outputs.append(shape[0])
        offset += 16 + 4 * (int(np.prod(shape)) + shape[0])
    # Stored order: two encoder levels, the extra layer, three more levels, bottom, decoder, head.
    encoder = tuple(outputs[:2] + outputs[3:6])
    return encoder, tuple(outputs[7:11])


def load_net(path):
    """A net of the stored widths with the stored weights, ready for evaluation."""
    encoder, decoder = widths(path)
    net = SegNet(encoder=encoder, decoder=decoder)
    load_weights(net, path)
    return net


def load_weights(net, path):
    """Into a net for evaluation: its normalisations become identities."""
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
        weight, bias = torch.from_numpy(w.copy()), torch.from_numpy(b.copy())
        if isinstance(conv, ConvNorm):
            conv.load(weight, bias)
        else:
            conv.weight.data, conv.bias.data = weight, bias
    net.eval()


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
