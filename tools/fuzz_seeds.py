#!/usr/bin/env python3
"""Picks the fuzzers' seed corpora from the models that the tests write.

    ZEPHYL_FUZZ_SEEDS=build/seeds ctest --preset release -R '^(nn_|cpucnn|denoiser)'
    tools/fuzz_seeds.py build/seeds

keeps, smallest first, every model that brings something no smaller one has: for stored nets a
layer class or an OpEnv class on a device (the OpEnv class tells the element type, packing and
form), and likewise for the GPU net of each pair of a graph written for a GPU and the CPU; for CPU
CNN models a layer type under a training framework; every DSP container is kept.
The files are named by their SHA-1, as libFuzzer names what it finds.
"""

import hashlib
import pathlib
import shutil
import struct
import sys

LARGEST = 256 * 1024  # bytes of one seed; larger models only slow the fuzzers down
# The OpEnvs that do nothing, which only the tests' bare layers are bound to. Create refuses them
# on a layer that another OpEnv computes; on the layers that nothing computes such a net runs
# without writing their outputs, so such nets are no seeds.
EMPTY_ENV_FEATURES = {("env", 0x113), ("env", 0x12E)}
TAG_BASE = 0x5500
TYPE_COUNT = 29


def words(data, offset, count):
    if offset < 0 or offset + 4 * count > len(data):
        return [0] * count
    return list(struct.unpack_from("<%dI" % count, data, offset))


def net_features(blob):
    """The (device, kind, class) triples of a stored net's middle layers."""
    (image_bytes,) = struct.unpack_from("<I", blob, 0)
    image = blob[4 : 4 + image_bytes]
    device = words(image, 44, 1)[0]
    features = set()
    for list_offset in (116, 128, 140):  # the input, middle and output layer vectors
        _, count, array = words(image, list_offset, 3)
        for layer in words(image, array, min(count, 512)):
            tag, env = words(image, layer, 2)
            features.add((device, "layer", tag & 0x7FFFFFFF))
            if env:
                features.add((device, "env", words(image, env, 1)[0] & 0x7FFFFFFF))
    return features


def pair_features(blob):
    """A pair of nets (a tag, the first's byte count, both nets): the first net's triples."""
    (first_bytes,) = struct.unpack_from("<I", blob, 4)
    return {("pair",) + feature for feature in net_features(blob[8 : 8 + first_bytes])}


def cpucnn_features(blob):
    """The (framework, layer type) pairs of a CPU CNN model."""
    proto_floats, inputs, outputs = struct.unpack_from("<IBB", blob, 0)
    start = 8 + 12 * (inputs + outputs)
    proto = struct.unpack_from("<%df" % proto_floats, blob, start)
    framework = proto[0] if proto else 0
    return {
        (framework, int(value) - TAG_BASE)
        for value in proto
        if value == int(value) and TAG_BASE <= value < TAG_BASE + TYPE_COUNT
    }


def pick(folder, features):
    files = sorted(
        (path for path in folder.iterdir() if path.stat().st_size <= LARGEST),
        key=lambda path: (path.stat().st_size, path.name),
    )
    covered, kept = set(), []
    for path in files:
        found = features(path.read_bytes()) if features else {path.name}
        if features in (net_features, pair_features) and any(
            f[-2:] in EMPTY_ENV_FEATURES for f in found
        ):
            continue
        if found - covered:
            covered |= found
            kept.append(path)
    return kept


def main():
    seeds = pathlib.Path(sys.argv[1])
    corpora = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fuzz"
    for kind, corpus, features in (
        ("nets", "net_corpus", net_features),
        ("pairs", "net_corpus", pair_features),
        ("cpucnn", "cpucnn_corpus", cpucnn_features),
        ("containers", "container_corpus", None),
    ):
        if not (seeds / kind).is_dir():
            continue
        target = corpora / corpus
        target.mkdir(exist_ok=True)
        kept = pick(seeds / kind, features)
        for path in kept:
            data = path.read_bytes()
            shutil.copyfile(path, target / hashlib.sha1(data).hexdigest())
        print("%s: %d seeds of %d models" % (corpus, len(kept), len(list((seeds / kind).iterdir()))))


if __name__ == "__main__":
    main()
