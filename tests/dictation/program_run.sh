#!/usr/bin/env bash
# The whole program dictates without a speaker: started with a data folder of
# its own, a test WAV and the automatic recording, on a private X server and a
# private sound server, with the test engine library answering a fixed text.
#   program_run.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3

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
# The executable needs libtranscribe.so; the test library takes its place.
ln -s "$fake_library" "$root/engine/libtranscribe.so"
truncate -s 25M "$root/data/models/probe.gguf"
printf '{"paste_method":"none","sounds":false,"live_preview":false}' >"$root/data/settings.json"
python3 - "$root/probe.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(16384 * math.sin(2 * math.pi * 440 * i / 16000))) for i in range(24000)))
PY

env DISPLAY="$display" HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" \
  XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" \
  LD_LIBRARY_PATH="$root/engine" VOXTRELLIS_DATA="$root/data" VOXTRELLIS_TEST_WAV="$root/probe.wav" \
  VOXTRELLIS_TEST_AUTORUN=1 VOXTRELLIS_FAKE_TRANSCRIPT=" Hallo Welt , aus dem Programm" \
  "$program" --hidden >"$root/stdout.txt" 2>&1 &
pid=$!

# The dictation and the window setup run side by side: on a loaded machine
# the history entry can come before the pages are ready, so the test waits
# for both before it ends the program. The bounds are generous real time.
dictated() { grep -q '"text":"Hallo Welt, aus dem Programm"' "$root/data/history.json" 2>/dev/null; }
ui_ready() { grep -qF "Oberfläche bereit" "$root/data/voxtrellis.log" 2>/dev/null; }
for _ in $(seq 1 1500); do
  dictated && ui_ready && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.1
done
dictated || fail "no history entry"
grep -q '"audio_ms":1500' "$root/data/history.json" || fail "history entry without the test WAV's length"

kill -TERM "$pid"
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after SIGTERM"
pid=

log=$root/data/voxtrellis.log
for line in "Start, Version 0.2.0" "Modell geladen: " "Oberfläche bereit" "Aufnahme gestartet: " \
            "Aufnahme beendet: 1500 ms Ton, Spitze 0.5000" "Diktat: 1500 ms Ton in " "Beendet"; do
  grep -qF "$line" "$log" || fail "log lacks: $line"
done
echo "whole program dictated: $(grep -o '"text":"[^"]*"' "$root/data/history.json")"
