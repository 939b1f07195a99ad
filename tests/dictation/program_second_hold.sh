#!/usr/bin/env bash
# A second hold right after a release keeps the first dictation: the real
# program, its hotkey held through XTest, a GTK text field focused. The
# hotkey is released and held again 0.2 s later, for longer than the wait for
# a stuck key; the first text must reach the field (never as Win+Ctrl+V), and
# every dictation in the history must be in the field. (Typing waits the same
# way; the keyboard tests show it.)
#   program_second_hold.sh VOXTRELLIS FAKE_ENGINE_LIBRARY GTK_TEXT_FIELD SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 text_field=$3 source_dir=$4
. "$source_dir/tests/program_desktop.sh"

field_pid=
trap '[ -n "$field_pid" ] && kill "$field_pid" 2>/dev/null; program_cleanup' EXIT

program_setup
write_tone "$root/probe.wav" 1.5

history_texts() {
  python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$root/data/history.json" 2>/dev/null || echo 0
}
recordings() { log_count "Aufnahme beendet: "; }
log_count() { grep -c "$1" "$root/data/voxtrellis.log" || true; }
# Both holds released, every recording that began has ended, and each ended
# one is in the history.
all_recorded() {
  [ "$(log_count "Kürzel losgelassen")" -ge 2 ] &&
    [ "$(log_count "Kürzel gedrückt, öffne Mikrofon")" -eq "$(recordings)" ] &&
    [ "$(history_texts)" -ge "$(recordings)" ]
}
field_holds() { [ "$(cat "$root/field" 2>/dev/null)" = "$1" ]; }

# second_hold CASE ENGINE_MS: one program run with the engine taking
# ENGINE_MS for each text.
second_hold() {
  local name=$1 engine_ms=$2
  rm -rf "$root/data/history.json" "$root/data/voxtrellis.log" "$root/field"
  printf '{"paste_method":"ctrl_v","sounds":false,"live_preview":false}' >"$root/data/settings.json"
  "$text_field" "$root/field" >/dev/null 2>&1 &
  field_pid=$!
  program_start_with_hotkey VOXTRELLIS_FAKE_TRANSCRIPT=" Eins" VOXTRELLIS_FAKE_RUN_MS="$engine_ms" \
    VOXTRELLIS_TEST_WAV="$root/probe.wav"
  xdotool search --sync --onlyvisible --name '^gtk_text_field$' windowfocus --sync || fail "$name: no field to focus"
  wait_until "the empty field" field_holds ""

  # One XTest client holds the keys throughout: the server lets go of the
  # keys of a client that disconnects.
  xdotool keydown Control_L keydown Super_L sleep 1.5 keyup Super_L keyup Control_L sleep 0.2 \
    keydown Control_L keydown Super_L sleep 5.5 keyup Super_L keyup Control_L || fail "$name: xdotool could not hold the keys"
  wait_until "$name: the history of every recording" all_recorded
  local entries expected=""
  entries=$(history_texts)
  for _ in $(seq 1 "$entries"); do expected+="Eins "; done
  wait_until "$name: $entries text(s) in the field" field_holds "$expected"
  [ "$(history_texts)" -eq "$entries" ] || fail "$name: more dictations than texts in the field"
  echo "$name: $(recordings) recording(s), field \"$(cat "$root/field")\""

  kill -TERM "$pid" || fail "$name: the program ended before it was asked to"
  wait "$pid" || true
  pid=
  kill "$field_pid" 2>/dev/null || true
  wait "$field_pid" 2>/dev/null || true
  field_pid=
}

# The engine still works on the first text when the hotkey goes down again:
# that hold is ignored, and the text waits for its release. The engine's time
# leaves a loaded machine seconds to see the second press before the engine is
# done, and the text is ready well over the wait for a stuck key before the
# second hold ends.
second_hold "engine slower than the gap" 2500
[ "$(recordings)" -eq 1 ] || fail "the second hold was recorded although the first text was still transcribed"
# The engine is done first: the second hold records (unless the machine is too
# slow for the gap), and every text arrives.
second_hold "engine faster than the gap" 50
