"""Scores the hits corvel-render lists against the onset corpus (tests/support/onset_corpus.py).

    python3 onset_eval.py CORVEL_RENDER CORPUS_DIR [--detector onset|level|aubio] [--strict] [--json]

A true start is found when a hit begins from 10 ms before it (a capture may lead with a little
silence) to the note's attack, where it comes within 50 dB of its own peak (a later start cuts
into it). With --strict, no later than the true start itself. Every other hit is placed by the true start nearest
to it: within 50 ms it is a duplicate (that start was already found) or misplaced (it was not);
farther away it is false, and counted again if it begins inside a noise tail. Hits at notes
below the Level threshold are listed as "soft" and judged no further.
"""

import argparse
import glob
import json
import os
import subprocess
import sys

import numpy as np

EARLY = 0.010
NEAR = 0.050


class RenderFailed(Exception):
    pass


def aubio_onsets(path):
    """aubio's own detector with its defaults (aubioonset): its onsets as hits, for comparison."""
    import wave
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
    try:
        result = subprocess.run(["aubioonset", "-i", path, "-T", "samples"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
    except FileNotFoundError:
        raise RenderFailed("aubioonset is missing (Debian package aubio-tools)")
    if result.returncode != 0:
        raise RenderFailed("aubioonset exited with %d on %s:\n%s" % (result.returncode, path, result.stderr))
    return {"sampleRate": float(rate),
            "hits": [{"startSample": int(round(float(v)))} for v in result.stdout.split()]}


def list_hits(binary, path, detector):
    if detector == "aubio":
        return aubio_onsets(path)
    result = subprocess.run([binary, "--list-hits", "--detector", detector, "--json", path],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise RenderFailed("%s exited with %d on %s:\n%s" % (binary, result.returncode, path, result.stderr))
    for line in result.stdout.splitlines():
        if line.strip().startswith("{"):
            report = json.loads(line)
            if "hits" in report:
                return report
    raise RenderFailed("%s printed no hit list for %s:\n%s" % (binary, path, result.stdout))


def match(onsets, audible, starts, before, after):
    """Pairs each audible true start, earliest first, with the first unused hit that begins
    `before` samples before it to `after` samples after it (one number, or one per start):
    (found per start, used per hit)."""
    used = np.zeros(len(starts), dtype=bool)
    found = np.zeros(len(onsets), dtype=bool)
    latest = np.asarray(onsets) + np.broadcast_to(np.asarray(after), np.shape(onsets))
    for i in np.argsort(onsets):
        if not audible[i]:
            continue
        candidates = np.nonzero(~used & (starts >= onsets[i] - before) & (starts <= latest[i]))[0]
        if len(candidates):
            used[candidates[0]] = True
            found[i] = True
    return found, used


def attack_delays(truth, strict=False):
    """How far after each true start a capture may begin and still hold the whole attack."""
    if "attacks" not in truth:
        raise RenderFailed("the corpus predates attack points: build it again (tests/support/onset_corpus.py)")
    delays = np.asarray(truth["attacks"], dtype=np.int64) - np.asarray(truth["onsets"], dtype=np.int64)
    return np.zeros_like(delays) if strict else delays


def hit_starts(truth, report):
    if report.get("sampleRate") != truth["rate"]:
        raise RenderFailed("sample rate %s, the file has %d" % (report.get("sampleRate"), truth["rate"]))
    return np.sort(np.array([h["startSample"] for h in report["hits"]], dtype=np.int64))


def score(truth, report, strict=False):
    rate = truth["rate"]
    onsets = np.asarray(truth["onsets"], dtype=np.int64)
    audible = np.asarray(truth["audible"], dtype=bool)
    starts = hit_starts(truth, report)
    early, near = round(EARLY * rate), round(NEAR * rate)
    found, used = match(onsets, audible, starts, early, attack_delays(truth, strict))

    misplaced, false, false_in_tails, duplicates, soft = [], 0, 0, 0, 0
    for start in starts[~used]:
        offsets = start - onsets
        i = int(np.argmin(np.abs(offsets))) if len(onsets) else -1
        if i < 0 or abs(offsets[i]) > near:
            false += 1
            false_in_tails += any(a <= start < b for a, b in truth["tails"])
        elif found[i]:
            duplicates += 1
        elif audible[i]:
            misplaced.append(1000.0 * offsets[i] / rate)
        else:
            soft += 1
    return {"audible": int(audible.sum()), "found": int(found.sum()), "hits": len(starts),
            "misplaced": len(misplaced), "misplaced_offsets_ms": [round(m, 2) for m in misplaced],
            "false": false, "false_in_tails": false_in_tails, "duplicates": duplicates, "soft": soft}


def add_up(results):
    total = {k: sum(r[k] for r in results) for k in
             ("audible", "found", "hits", "misplaced", "false", "false_in_tails", "duplicates", "soft")}
    total["misplaced_offsets_ms"] = [m for r in results for m in r["misplaced_offsets_ms"]]
    return total


def finish(result):
    offsets = result.pop("misplaced_offsets_ms")
    result["misplaced_median_ms"] = round(float(np.median(offsets)), 2) if offsets else None
    result["found_percent"] = round(100.0 * result["found"] / result["audible"], 1) if result["audible"] else None
    return result


def table(files, total):
    lines = ["%-16s %7s %12s %5s %18s %15s %5s %5s" % ("file", "audible", "found", "hits", "misplaced (median)",
                                                        "false (in tail)", "dupl", "soft")]
    for name, r in list(files.items()) + [("total", total)]:
        median = "" if r["misplaced_median_ms"] is None else "(%+.1f ms)" % r["misplaced_median_ms"]
        percent = "-" if r["found_percent"] is None else "%.1f%%" % r["found_percent"]
        lines.append("%-16s %7d %4d %7s %5d %5d %12s %5d %9s %5d %5d" % (
            name, r["audible"], r["found"], percent, r["hits"], r["misplaced"], median,
            r["false"], "(%d)" % r["false_in_tails"], r["duplicates"], r["soft"]))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("render", help="the corvel-render binary")
    parser.add_argument("corpus", help="a directory written by onset_corpus.py")
    parser.add_argument("--detector", default="onset", choices=["onset", "level", "aubio"],
                        help="aubio: aubioonset's onsets with its defaults, scored as hits")
    parser.add_argument("--json", action="store_true", help="print the numbers as one JSON object")
    parser.add_argument("--strict", action="store_true", help="a hit found must begin by the true start, not by the attack")
    args = parser.parse_args()

    files = {}
    try:
        for truth_path in sorted(glob.glob(os.path.join(args.corpus, "*.truth.json"))):
            wav = truth_path[:-len(".truth.json")] + ".wav"
            if not os.path.exists(wav):
                continue
            with open(truth_path) as f:
                truth = json.load(f)
            files[os.path.basename(wav)[:-4]] = score(truth, list_hits(args.render, wav, args.detector), args.strict)
    except RenderFailed as failure:
        print(failure, file=sys.stderr)
        return 1
    if not files:
        print("no *.truth.json beside a WAV in " + args.corpus, file=sys.stderr)
        return 1

    total = finish(add_up(list(files.values())))
    files = {name: finish(r) for name, r in files.items()}
    if args.json:
        print(json.dumps({"detector": args.detector, "files": files, "total": total}))
    else:
        print("detector: " + args.detector + (", strict" if args.strict else ""))
        print(table(files, total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
