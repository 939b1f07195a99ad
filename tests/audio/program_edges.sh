#!/usr/bin/env bash
# A dictation held with the hotkey keeps every sample from the press to the
# release: the real program, its hotkey pressed with xdotool, records a tone
# that plays all the while, and the recording's length ("Aufnahme beendet")
# must be that of the hold within 60 ms, less what a loaded machine takes to
# start the record stream after the press. The hold is taken from the X
# server's own times of the Win key's press and release (x_key_times), the
# key events the program acts on, so a slow test script changes nothing.
#   program_edges.sh VOXTRELLIS FAKE_ENGINE_LIBRARY X_KEY_TIMES SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 key_times=$3 source_dir=$4
. "$source_dir/tests/program_desktop.sh"

program_setup
printf '{"paste_method":"none","sounds":false,"live_preview":false,"overlay":false}' \
  >"$root/data/settings.json"

# The microphone: the null sink's monitor, the default source, with a tone
# playing into the sink.
# The sink renders what a player sends up to two seconds ahead while nobody
# asks for less; its monitor has handed that on before a recording begins
# and then stays silent until the sink has caught up. So the tone plays with
# a short latency and the holds begin once the sink has caught up, as a
# microphone hands over what it captures as it goes.
pactl set-default-source vox_test_sink.monitor
write_tone "$root/tone.wav" 40
paplay --latency-msec=20 --device=vox_test_sink "$root/tone.wav" &
helpers+=($!)
sink_caught_up() {
  local usec
  usec=$(pactl list sinks | awk '/^[[:space:]]*Latency:/ {print $2; exit}')
  [ -n "$usec" ] && [ "$usec" -lt 50000 ]
}

"$key_times" "$root/keys.txt" &
helpers+=($!)

program_start_with_hotkey VOXTRELLIS_FAKE_TRANSCRIPT=" Ton"
wait_until "the key listener" test -e "$root/keys.txt"
wait_until "the sink to catch up with the tone" sink_caught_up

# A check that wait_until polls: the count is read anew on every round.
recorded_at_least() { [ "$(grep -c "Aufnahme beendet: " "$root/data/voxtrellis.log" || true)" -ge "$1" ]; }
# The first hold outlasts the hook's 5 s timer, which must not take a held
# hotkey for a released one.
holds=(6 1)
for i in "${!holds[@]}"; do
  xdotool keydown Control_L keydown Super_L sleep "${holds[$i]}" keyup Super_L keyup Control_L
  wait_until "recording $((i + 1))" recorded_at_least $((i + 1))
done

python3 - "$root/keys.txt" "$root/data/voxtrellis.log" <<'PY' || fail "a recording lost samples at its edges"
import re, sys
events = [line.split() for line in open(sys.argv[1])]
presses = [int(t) for kind, key, t in events if key == "Super_L" and kind == "press"]
releases = [int(t) for kind, key, t in events if key == "Super_L" and kind == "release"]
recorded = re.findall(r"Aufnahme beendet: (\d+) ms Ton, Spitze ([0-9.]+)", open(sys.argv[2]).read())
ok = len(presses) == len(recorded) > 0
for press, (ms, peak) in zip(presses, recorded):
    hold = min(t for t in releases if t >= press) - press
    # Nothing from outside the hold, and nothing lost at the release. The
    # start may trail the press: no source delivers samples from before its
    # record stream exists, and a loaded machine is slow to start that
    # stream (30 ms, and over 100 ms at a load of 25). The unit tests hold
    # the recording to the moments the press and release came.
    good = hold - 60 - 250 <= int(ms) <= hold + 60 and float(peak) > 0.4
    ok = ok and good
    print("hold %d ms, recorded %s ms, peak %s%s" % (hold, ms, peak, "" if good else "  <- wrong"))
sys.exit(0 if ok else 1)
PY
