#!/usr/bin/env bash
# The whole program dictates German with the real engine library and the
# default model: started with a data folder of its own holding the model, a
# German sentence spoken by espeak-ng as the test WAV and the automatic
# recording, on a private X server and a private sound server, it writes the
# recognised sentence into history.json.
#   program_german.sh VOXTRELLIS ENGINE_LIBRARY SOURCE_DIR
set -euo pipefail
program=$1 library=$2 source_dir=$3
models=${VOXTRELLIS_TEST_MODELS:-${XDG_CACHE_HOME:-$HOME/.cache}/voxtrellis/models}
model=$models/whisper-base-Q8_0.gguf
clip=$source_dir/tests/recognition/clips/de_2.wav
spoken='Ich habe morgen um 10 Uhr einen Termin beim Arzt'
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

read -r display x_pid < <(bash "$source_dir/scripts/test-x" start)
while IFS= read -r setting; do export "${setting?}"; done < <(bash "$source_dir/scripts/test-pulse" start "$root/pulse")

mkdir -p "$root/data/models" "$root/home" "$root/engine"
ln -s "$library" "$root/engine/libtranscribe.so"
ln -s "$model" "$root/data/models/whisper-base-Q8_0.gguf"
printf '{"paste_method":"none","sounds":false,"live_preview":false,"language":"de"}' >"$root/data/settings.json"

env DISPLAY="$display" HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" \
  XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" \
  LD_LIBRARY_PATH="$root/engine" VOXTRELLIS_DATA="$root/data" VOXTRELLIS_TEST_WAV="$clip" \
  VOXTRELLIS_TEST_AUTORUN=1 "$program" --hidden >"$root/stdout.txt" 2>&1 &
pid=$!

# Loading the model and the run itself take seconds on a loaded machine.
for _ in $(seq 1 1200); do
  grep -q '"text":' "$root/data/history.json" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.2
done
grep -qF "\"text\":\"$spoken" "$root/data/history.json" 2>/dev/null ||
  fail "no history entry with the spoken sentence: $(cat "$root/data/history.json" 2>/dev/null)"
grep -q '"audio_ms":3530' "$root/data/history.json" || fail "history entry without the clip's length"

kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
pid=

log=$root/data/voxtrellis.log
for line in "Modell geladen: " "Aufnahme beendet: 3530 ms Ton" "Diktat: 3530 ms Ton in "; do
  grep -qF "$line" "$log" || fail "log lacks: $line"
done
echo "the program dictated German: $(grep -o '"text":"[^"]*"' "$root/data/history.json")"
