#!/usr/bin/env bash
# A microphone that fails in the middle of a dictation: the real program,
# started by its hotkey (pressed with xdotool), records a tone from a pipe
# source, and two seconds into the recording its sound server ends or the
# source goes away. The recording ends there and the user is told in German
# at once: in toggle mode the key is not pressed a second time, in hold mode
# it is still held when the error comes, and its release changes nothing.
# The text of what was recorded up to then stays in the history; nothing is
# typed.
#   program_microphone_fails.sh VOXTRELLIS FAKE_ENGINE_LIBRARY X_KEY_TIMES SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 key_times=$3 source_dir=$4
. "$source_dir/tests/program_desktop.sh"

program_setup

log=$root/data/voxtrellis.log
count() { grep -c "$1" "$log" 2>/dev/null || true; }
failure_told_at_once() { logged ". Der Text bis dahin kommt in den Verlauf, eingefügt wird nichts."; }
failure_told_with_the_text() { logged ". Der Text bis dahin steht im Verlauf, eingefügt wurde nichts."; }
# Every key the program would type reaches the X server, beside the
# hotkey's and the key without a symbol that the hook sends once as a
# Win-key hotkey goes down.
other_keys() { grep -v -E '^(press|release) (Control_L|Super_L|none) ' "$root/keys.txt" || true; }
hotkey_presses() { grep -c '^press Super_L ' "$root/keys.txt" || true; }
keys_without_symbol() { grep -c '^press none ' "$root/keys.txt" || true; }

# dictate_until_the_microphone_fails MODE HOW: HOW is "server" (the sound
# server ends) or "source" (the microphone's source goes away, as a device
# pulled out does).
dictate_until_the_microphone_fails() {
  local mode=$1 how=$2
  echo "--- $mode, $how"
  printf '{"mode":"%s","paste_method":"type","sounds":false,"live_preview":false,"overlay":false}' "$mode" \
    >"$root/data/settings.json"
  rm -f "$log" "$root/data/history.json" "$root/keys.txt"
  # A sound server of the case's own: each case ends it.
  bash "$source_dir/scripts/test-pulse" stop "$root/pulse"
  bash "$source_dir/scripts/test-pulse" start "$root/pulse" >/dev/null
  local module
  module=$(pactl load-module module-pipe-source source_name=vox_test_pipe file="$root/pipe-$mode-$how" \
    format=s16le rate=16000 channels=1)
  pactl set-default-source vox_test_pipe
  python3 "$source_dir/tests/audio/feed_pipe.py" "$root/pipe-$mode-$how" &
  helpers+=($!)
  "$key_times" "$root/keys.txt" &
  helpers+=($!)

  program_start_with_hotkey VOXTRELLIS_FAKE_TRANSCRIPT=" Wenn"
  wait_until "the key listener" test -e "$root/keys.txt"

  if [ "$mode" = toggle ]; then
    xdotool keydown Control_L keydown Super_L keyup Super_L keyup Control_L
  else
    xdotool keydown Control_L keydown Super_L
  fi
  wait_until "the recording" logged "Aufnahme gestartet: "
  sleep 2
  if [ "$how" = server ]; then
    kill "$(cat "$root/pulse/server.pid")"
  else
    pactl unload-module "$module"
  fi
  wait_until "the error" failure_told_at_once
  [ "$mode" = toggle ] || xdotool keyup Super_L keyup Control_L
  wait_until "the text in the history" failure_told_with_the_text

  grep -aq '^\[[0-9]*\] Fehler: Mikrofon während der Aufnahme ausgefallen: .*\. Der Text bis dahin steht im Verlauf, eingefügt wurde nichts\.$' \
    "$log" || fail "the error does not say where the text is"
  grep -qs '"text":"Wenn"' "$root/data/history.json" || fail "the text is not in the history"
  [ "$(count "Aufnahme beendet: ")" -eq 1 ] || fail "the recording did not end once"
  [ "$(count "Kürzel gedrückt, öffne Mikrofon")" -eq 1 ] || fail "a recording started again"
  ms=$(grep -ao "Aufnahme beendet: [0-9]* ms" "$log" | awk '{print $3}')
  [ "${ms:-0}" -ge 1000 ] || fail "the recording before the failure was not kept ($ms ms)"
  [ "$(hotkey_presses)" -eq 1 ] || fail "the hotkey went down $(hotkey_presses) times"
  [ -z "$(other_keys)" ] && [ "$(keys_without_symbol)" -le 1 ] || fail "the program typed: $(cat "$root/keys.txt")"
  echo "microphone failure told in $mode mode ($how):"
  grep -ao 'Fehler: Mikrofon.*' "$log"

  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

dictate_until_the_microphone_fails toggle server
dictate_until_the_microphone_fails ptt server
dictate_until_the_microphone_fails toggle source
