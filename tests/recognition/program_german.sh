#!/usr/bin/env bash
# The whole program dictates German with the real engine library and the
# default model: started with a data folder of its own holding the model, a
# German sentence spoken by espeak-ng as the test WAV and the automatic
# recording, on a private X server and a private sound server, it writes the
# recognised sentence into history.json.
#   program_german.sh VOXTRELLIS ENGINE_LIBRARY SOURCE_DIR [CASE]
# CASE "appointment" (the default): clips/de_2.wav at 16 kHz, whose words
# must come back. CASE "greeting": clips/de_greeting.wav ("Viele Grüße aus
# München. Die Straße ist heiß, und die Bäume blühen schön.", espeak-ng 1.51
# -v de -s 130, padded with 0.7 s and 0.3 s of silence) brought to 48 kHz as
# a microphone records, with the live preview on. The model is unsure of
# this synthetic voice, which once made the whole sentence vanish: some text
# must come back.
set -euo pipefail
program=$1 library=$2 source_dir=$3 case=${4:-appointment}
models=${VOXTRELLIS_TEST_MODELS:-${XDG_CACHE_HOME:-$HOME/.cache}/voxtrellis/models}
model=$models/whisper-base-Q8_0.gguf
[ -f "$model" ] || { echo "FAILED: $model is missing: run bash scripts/get-model $models"; exit 1; }

root=$(mktemp -d)
x_pid=
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  bash "$source_dir/scripts/test-pulse" stop "$root/pulse" >/dev/null 2>&1 || true
  [ -n "$x_pid" ] && bash "$source_dir/scripts/test-x" stop "$x_pid" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "--- log"; cat "$root/data/voxtrellis.log" 2>/dev/null || true; exit 1; }

case $case in
  appointment)
    clip=$source_dir/tests/recognition/clips/de_2.wav audio_ms=3530 autorun=1 preview=false ;;
  greeting)
    # Three times the rate through a windowed-sinc interpolator (NumPy).
    clip=$root/greeting-48k.wav audio_ms=7065 autorun=7.1 preview=true
    /usr/bin/python3 - "$source_dir/tests/recognition/clips/de_greeting.wav" "$clip" <<'PY'
import sys, wave
import numpy as np
with wave.open(sys.argv[1]) as w:
    x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
k = np.arange(241) - 120
taps = np.sinc(k / 3) * np.kaiser(241, 8.0)
stuffed = np.zeros(3 * len(x))
stuffed[::3] = x
y = np.clip(np.round(np.convolve(stuffed, taps, mode="same")), -32768, 32767).astype("<i2")
with wave.open(sys.argv[2], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(48000)
    w.writeframes(y.tobytes())
PY
    ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac

read -r display x_pid < <(bash "$source_dir/scripts/test-x" start)
while IFS= read -r setting; do export "${setting?}"; done < <(bash "$source_dir/scripts/test-pulse" start "$root/pulse")

mkdir -p "$root/data/models" "$root/home" "$root/engine"
ln -s "$library" "$root/engine/libtranscribe.so"
ln -s "$model" "$root/data/models/whisper-base-Q8_0.gguf"
printf '{"paste_method":"none","sounds":false,"live_preview":%s,"language":"de"}' "$preview" >"$root/data/settings.json"

env DISPLAY="$display" HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" \
  XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" \
  LD_LIBRARY_PATH="$root/engine" VOXTRELLIS_DATA="$root/data" VOXTRELLIS_TEST_WAV="$clip" \
  VOXTRELLIS_TEST_AUTORUN=$autorun "$program" --hidden >"$root/stdout.txt" 2>&1 &
pid=$!

# Loading the model and the run itself take seconds on a loaded machine.
log=$root/data/voxtrellis.log
# Only the history entry ends the wait: the entry follows the "Diktat: " line
# after a moment that a loaded machine may stretch to seconds.
for _ in $(seq 1 1200); do
  grep -q '"text":' "$root/data/history.json" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.2
done
text=$(grep -o '"text":"[^"]*"' "$root/data/history.json" 2>/dev/null || true)
case $case in
  appointment)
    grep -qF '"text":"Ich habe morgen um 10 Uhr einen Termin beim Arzt' <<<"$text" ||
      fail "no history entry with the spoken sentence: $(cat "$root/data/history.json" 2>/dev/null)" ;;
  greeting)
    words=$(sed 's/^"text":"//; s/"$//' <<<"$text" | wc -w)
    [ "$words" -ge 5 ] || fail "the sentence vanished or shrank to $words words: $text" ;;
esac
grep -q "\"audio_ms\":$audio_ms" "$root/data/history.json" || fail "history entry without the clip's length"

kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
pid=

for line in "Modell geladen: " "Aufnahme beendet: $audio_ms ms Ton" "Diktat: $audio_ms ms Ton in "; do
  grep -qF "$line" "$log" || fail "log lacks: $line"
done
echo "the program dictated German: $text"
