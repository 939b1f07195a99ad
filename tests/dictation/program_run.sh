#!/usr/bin/env bash
# The whole program dictates without a speaker: started with a data folder of
# its own, a test WAV and the automatic recording, on a private X server and a
# private sound server, with the test engine library answering a fixed text.
#   program_run.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3
. "$source_dir/tests/program_desktop.sh"

program_setup
printf '{"paste_method":"none","sounds":false,"live_preview":false}' >"$root/data/settings.json"
write_tone "$root/probe.wav" 1.5
program_start VOXTRELLIS_TEST_WAV="$root/probe.wav" VOXTRELLIS_TEST_AUTORUN=1 \
  VOXTRELLIS_FAKE_TRANSCRIPT=" Hallo Welt , aus dem Programm"

wait_until "the history entry" grep -qs '"text":"Hallo Welt, aus dem Programm"' "$root/data/history.json"
# The dictation and the window setup run side by side: on a loaded machine
# the history entry can come before the pages are ready.
wait_until "the ready line" logged "Oberfläche bereit"
grep -q '"audio_ms":1500' "$root/data/history.json" || fail "history entry without the test WAV's length"

kill -TERM "$pid"
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after SIGTERM"
pid=

for line in "Start, Version 0.2.0" "Modell geladen: " "Oberfläche bereit" "Aufnahme gestartet: " \
            "Aufnahme beendet: 1500 ms Ton, Spitze 0.5000" "Diktat: 1500 ms Ton in " "Beendet"; do
  logged "$line" || fail "log lacks: $line"
done
echo "whole program dictated: $(grep -o '"text":"[^"]*"' "$root/data/history.json")"
