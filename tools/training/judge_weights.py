"""Judges trained denoiser weights by the night photograph itself: builds the library with them and
runs the picture benchmark on its validation photographs (tools/picture_weights.sh), then compares
the figures with those of other weights. New weights are better only with a higher mean noise gain
and detail at least as true on every validation photograph.

  judge_weights.py LABEL RGB.weights [--raw RAW.weights] [--against LABEL ...]

Each measured set leaves its figures in build/weights/picture/LABEL/figures.tsv; `--against` names
sets measured before. Exits with 0 when the new set beats every one of them.
"""

import argparse
import os
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FIGURES = os.path.join(ROOT, "build", "weights", "picture")


def read_figures(label):
    """{photograph: (gain, detail)} of the means over the exposures, and the overall mean."""
    figures = {}
    with open(os.path.join(FIGURES, label, "figures.tsv")) as table:
        for line in table:
            name, exposure, gain, detail = line.split()[:4]
            if exposure == "mean":
                figures[name] = (float(gain), float(detail))
    return figures


def better(new, old):
    """Why `new` is not better than `old`, or an empty list."""
    reasons = []
    if new["all"][0] <= old["all"][0]:
        reasons.append("mean gain %.2f dB, not above %.2f dB" % (new["all"][0], old["all"][0]))
    for name, (_, detail) in old.items():
        if name != "all" and new[name][1] < detail:
            reasons.append("%s: detail %.4f below %.4f" % (name, new[name][1], detail))
    return reasons


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("label")
    parser.add_argument("rgb")
    parser.add_argument("--raw", default=None)
    parser.add_argument("--against", nargs="*", default=[])
    args = parser.parse_args()
    command = [os.path.join(ROOT, "tools", "picture_weights.sh"), args.label, args.rgb]
    if args.raw:
        command.append(args.raw)
    subprocess.run(command, check=True)
    new = read_figures(args.label)
    verdict = 0
    for label in args.against:
        reasons = better(new, read_figures(label))
        print("%s against %s: %s" % (args.label, label, "better" if not reasons else
                                     "not better (" + "; ".join(reasons) + ")"))
        verdict = verdict or (1 if reasons else 0)
    return verdict


if __name__ == "__main__":
    sys.exit(main())
