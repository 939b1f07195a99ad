"""Our engine beside faster-whisper, clip by clip; started by side_by_side.sh.

Both engines get the same audio (the WAV samples as floats), the clip's
language (German for the silence and noise, as the program passes it) and
the same decoding and fall-back:
- ours: the library's defaults through transcribe.h, as the program runs it
  (beam search over five candidates; temperatures 0.2, ... 1.0 with one draw
  each when the text compresses better than 2.4 or its average
  log-probability is below -1; a window with no-speech probability above 0.6
  and such a text is empty; no previous window's text as prompt);
- faster-whisper (compute_type int8, or float32 beside our F16 file;
  cpu_threads as ours, one worker): beam_size=5 (its own default, as ours;
  --reference-beam 1 decodes greedily), best_of=1 (one draw per temperature,
  as ours), the same
  temperatures and thresholds (2.4, -1.0, 0.6), condition_on_previous_text
  with prompt_reset_on_temperature=0.5, timestamps on, suppress_blank and the
  model's suppress list, no VAD filter, no word timestamps.
The times are each engine's run over the samples, features included, model
load excluded; the two engines take turns clip by clip, the one to go first
alternating, after one warm-up run each. For the release classes (dictations
of 2, 4 and 8 s) ours is timed as the program runs it, from the release of
the hotkey to the text: a run of the live preview over the audio recorded
until LEAD ms before the release is under way and is aborted at the release
(the leads take turns: 100, 300 and 500 ms), then the final run; the
reference, which has no preview, is timed over its plain run. Beside the
wall-clock times both engines' processor times are summed (all threads of
the process): on a busy machine they vary less, and at one thread they are
what the run would take on an idle one.

Words are compared in lower case with every punctuation mark a word break
(apostrophes kept); the word error rate of a class is its edits over its words.

With --scorer (bench/score_texts), every speech clip of one window on which
ours makes more word errors than the reference (at the first thread count)
is scored under our model: the reference's text and ours, each forced with
timestamps where the model prefers them, and the reference's own token
sequence (its first window's segments, timestamps included) beside our beam
search's. Where the model ranks the reference's text higher, our search lost
it; where it ranks ours higher, the model itself (its weights and numbers)
prefers our text; where our text came from a retry at a temperature, the
fall-back chose it.
"""
import argparse
import json
import os
import re
import resource
import subprocess
import sys
import time
import wave

import numpy as np
from faster_whisper import WhisperModel

CLASS_TITLES = {
    "de_sentences": "German sentences",
    "de_passages": "German passages 50-56 s",
    "de_voices": "German, unusual voices",
    "en": "English clips",
    "quiet": "silence and noise",
    "noise": "breath, clicks, music",
    "release_2s": "release to text, 2 s",
    "release_4s": "release to text, 4 s",
    "release_8s": "release to text, 8 s",
}
# Classes whose clips hold no speech: their texts must be empty.
EMPTY_CLASSES = ("quiet", "noise")
RELEASE_LEADS_MS = (100, 300, 500)
# The targets: at one thread every class at most half the reference's time;
# from the release of the hotkey to the text at most 0.7 of it at every
# thread count; our peak resident memory at most 260 MiB.
ONE_THREAD_RATIO, RELEASE_RATIO, PEAK_MIB = 0.5, 0.7, 260


def words(text):
    return re.findall(r"[\w']+", text.lower())


def edits(truth, hypothesis):
    row = list(range(len(hypothesis) + 1))
    for i, t in enumerate(truth, 1):
        previous, row[0] = row[0], i
        for j, h in enumerate(hypothesis, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (t != h))
    return row[-1]


def samples(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float32) / 32768


def load():
    return os.getloadavg()[0]


class Ours:
    def __init__(self, program, model, threads):
        self.process = subprocess.Popen([program, model, str(threads)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")

    peak_mib = 0.0

    def run(self, language, path, lead_ms=None):
        line = f"{language}\t{path}" + (f"\t{lead_ms}" if lead_ms is not None else "")
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if answer["status"] != 0:
            sys.exit(f"our engine answered status {answer['status']} on {path}")
        self.peak_mib = max(self.peak_mib, answer["peak_mib"])
        return answer["text"].strip(), answer["ms"] / 1000, answer["cpu_ms"] / 1000

    def close(self):
        self.process.stdin.close()
        self.process.wait()


class Reference:
    def __init__(self, model_dir, threads, compute_type, beam_size):
        self.beam_size = beam_size
        self.model = WhisperModel(model_dir, device="cpu", compute_type=compute_type, cpu_threads=threads,
                                  num_workers=1)

    def run(self, language, path, lead_ms=None):  # noqa: ARG002 - it has no preview to abort
        audio = samples(path)
        start, processor = time.perf_counter(), time.process_time()
        segments, _ = self.model.transcribe(
            audio, language=language, beam_size=self.beam_size, best_of=1,
            temperature=[0.0, 0.2, 0.4, 0.6, 0.8, 1.0], compression_ratio_threshold=2.4,
            log_prob_threshold=-1.0, no_speech_threshold=0.6, condition_on_previous_text=True,
            prompt_reset_on_temperature=0.5, vad_filter=False, word_timestamps=False)
        segments = list(segments)
        took, processor = time.perf_counter() - start, time.process_time() - processor
        # The first window's tokens as the reference decoded them, for scoring.
        self.first_window = [token for segment in segments if segment.seek == 0 for token in segment.tokens]
        self.temperature = segments[0].temperature if segments else 0.0
        text = "".join(segment.text for segment in segments).strip()
        return text, took, processor


def read_class(clips, name):
    with open(os.path.join(clips, name + ".tsv"), encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--our-model", required=True)
    parser.add_argument("--reference-model", required=True)
    parser.add_argument("--reference-compute-type", default="int8")
    parser.add_argument("--reference-beam", type=int, default=5)
    parser.add_argument("--clips", required=True)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--classes", nargs="+", default=list(CLASS_TITLES))
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--scorer")
    args = parser.parse_args()
    losses = []

    rows = []
    failures = []
    peaks = []
    for threads in args.threads:
        ours = Ours(args.ours, args.our_model, threads)
        reference = Reference(args.reference_model, threads, args.reference_compute_type, args.reference_beam)
        warm_up = read_class(args.clips, args.classes[0])[0]
        ours.run(warm_up[0], warm_up[1])
        reference.run(warm_up[0], warm_up[1])
        turn = 0
        for name in args.classes:
            clips = read_class(args.clips, name)
            load_before = load()
            totals = {"ours": [0, 0.0, 0, 0.0], "reference": [0, 0.0, 0, 0.0]}  # edits, seconds, empty, cpu seconds
            word_count = 0
            for index, (language, path, truth) in enumerate(clips):
                engines = [("ours", ours), ("reference", reference)]
                if turn % 2:
                    engines.reverse()
                turn += 1
                lead_ms = RELEASE_LEADS_MS[index % len(RELEASE_LEADS_MS)] if name.startswith("release") else None
                clip_edits, texts = {}, {}
                for label, engine in engines:
                    text, seconds, processor = engine.run(language, path, lead_ms)
                    total = totals[label]
                    clip_edits[label] = edits(words(truth), words(text))
                    texts[label] = text
                    total[0] += clip_edits[label]
                    total[1] += seconds
                    total[2] += not text
                    total[3] += processor
                    if name in EMPTY_CLASSES and text:
                        failures.append(f"{label}, {threads} threads: {os.path.basename(path)} gave {text!r}")
                    if name not in EMPTY_CLASSES and not text:
                        failures.append(f"{label}, {threads} threads: {os.path.basename(path)} gave no text")
                    if args.verbose:
                        print(f"  {label:9} {seconds:6.2f} s  {os.path.basename(path)}: {text}", flush=True)
                word_count += len(words(truth))
                if (args.scorer and threads == args.threads[0] and name not in EMPTY_CLASSES
                        and clip_edits["ours"] > clip_edits["reference"]):
                    losses.append({"class": name, "path": path, "language": language, "truth": truth,
                                   "edits": clip_edits, "texts": texts, "reference_ids": reference.first_window,
                                   "reference_temperature": reference.temperature})
            rows.append((threads, name, len(clips), word_count, totals, (load_before + load()) / 2))
            print_row(rows[-1], flush=True)
        ours.close()
        peaks.append((threads, ours.peak_mib, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))
        del reference
    print()
    print_table(rows)
    print()
    for threads, ours_mib, reference_mib in peaks:
        print(f"peak resident memory, {threads} thread(s): ours {ours_mib:.0f} MiB"
              f"{' (over ' + str(PEAK_MIB) + ')' if ours_mib > PEAK_MIB else ''}, reference process so far "
              f"{reference_mib:.0f} MiB")
    if failures:
        print("\nTexts that miss the targets:")
        for failure in failures:
            print("  " + failure)
    if args.scorer:
        split_losses(args, losses)


def split_losses(args, losses):
    """Scores the clips ours lost under our model and sorts them by cause."""
    scorer = subprocess.Popen([args.scorer, args.our_model, str(args.threads[0])], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, encoding="utf-8")
    causes = {"search": [], "model": [], "fall-back": [], "several windows": []}
    print(f"\nClips where ours makes more word errors than the reference: {len(losses)}")
    print("  rank: log-probability per token under our model, of our beam search's tokens and of the reference's "
          "(the better of its own timestamps and ours)")
    for loss in losses:
        request = {"path": loss["path"], "language": loss["language"],
                   "sequences": {"reference": loss["reference_ids"]}}
        scorer.stdin.write(json.dumps(request) + "\n")
        scorer.stdin.flush()
        answer = json.loads(scorer.stdout.readline())
        name = f"{loss['class']}/{os.path.basename(loss['path'])}"
        if answer["windows"] > 1:
            causes["several windows"].append(name)
            continue
        scores = answer["scores"]
        beam_rank = scores["beam sequence"]["rank"]
        allowed = [scores[f"reference {kind}"] for kind in ("sequence", "tokens")
                   if scores[f"reference {kind}"]["forbidden"] < 0]
        reference_rank = max((score["rank"] for score in allowed), default=float("-inf"))
        if answer["ours"]["temperature"] > 0:
            cause = "fall-back"
        elif reference_rank > beam_rank:
            cause = "search"
        else:
            cause = "model"
        causes[cause].append((name, reference_rank - beam_rank))
        print(f"  {name}: {cause}; edits ours {loss['edits']['ours']}, reference {loss['edits']['reference']}; "
              f"rank beam {beam_rank:.3f}, reference {reference_rank:.3f} (own timestamps "
              f"{scores['reference sequence']['rank']:.3f}, ours {scores['reference tokens']['rank']:.3f}); "
              f"average ours {answer['ours']['average']:.3f}; "
              f"temperature ours {answer['ours']['temperature']:.1f}, reference {loss['reference_temperature']:.1f}")
        print(f"      beam:      {answer['beam']['text'].strip()}")
        if answer["ours"]["temperature"] > 0:
            print(f"      ours:      {answer['ours']['text'].strip()}")
        print(f"      reference: {loss['texts']['reference']}")
    scorer.stdin.close()
    scorer.wait()
    print("Split:")
    for cause, clips in causes.items():
        if cause == "several windows":
            print(f"  {cause} (not scored): {len(clips)}")
        elif clips:
            gaps = [gap for _, gap in clips]
            print(f"  {cause}: {len(clips)}, rank of the reference's tokens minus our beam's: mean "
                  f"{sum(gaps) / len(gaps):+.3f}, from {min(gaps):+.3f} to {max(gaps):+.3f}")
        else:
            print(f"  {cause}: 0")


def rate(edit_count, word_count):
    return 100.0 * edit_count / word_count if word_count else 0.0


def print_row(row, flush=False):
    threads, name, clips, word_count, totals, _ = row
    print(f"{threads} thread(s), {CLASS_TITLES.get(name, name)}: ours {totals['ours'][1]:.2f} s, "
          f"reference {totals['reference'][1]:.2f} s", flush=flush)


def print_table(rows):
    print(f"Targets: at one thread every class at most {ONE_THREAD_RATIO} of the reference's time; release to text "
          f"at most {RELEASE_RATIO} of it at every thread count; WER no worse than the reference's; no speech clip "
          f"with empty text; silence and noise empty.")
    header = (f"{'threads':>7}  {'class':24} {'clips':>5}  {'WER ours':>8} {'WER ref':>8}  "
              f"{'time ours':>9} {'time ref':>9} {'ratio':>6}  {'cpu ratio':>9}  {'empty ours/ref':>14}  {'load':>5}  "
              f"verdict")
    print(header)
    print("-" * len(header))
    for threads, name, clips, word_count, totals, load_average in rows:
        ours, ref = totals["ours"], totals["reference"]
        ratio = ours[1] / ref[1] if ref[1] > 0 else float("inf")
        cpu_ratio = ours[3] / ref[3] if ref[3] > 0 else float("inf")
        verdict = []
        if threads == 1 and ratio > ONE_THREAD_RATIO:
            verdict.append(f"over {ONE_THREAD_RATIO} of its time")
        if name.startswith("release") and ratio > RELEASE_RATIO:
            verdict.append(f"release over {RELEASE_RATIO} of its time")
        empty = name in EMPTY_CLASSES
        if not empty and rate(ours[0], word_count) > rate(ref[0], word_count):
            verdict.append("more errors")
        if empty and ours[2] < clips:
            verdict.append("text from no speech")
        if not empty and ours[2] > 0:
            verdict.append("speech without text")
        wer = (f"{'-':>8} {'-':>8}" if empty else
               f"{rate(ours[0], word_count):7.1f}% {rate(ref[0], word_count):7.1f}%")
        print(f"{threads:>7}  {CLASS_TITLES.get(name, name):24} {clips:>5}  {wer}  "
              f"{ours[1]:8.2f}s {ref[1]:8.2f}s {ratio:6.2f}  {cpu_ratio:9.2f}  {ours[2]:>6}/{ref[2]:<7}  "
              f"{load_average:5.1f}  "
              f"{', '.join(verdict) or 'ok'}")


if __name__ == "__main__":
    main()
