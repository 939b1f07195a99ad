#!/usr/bin/env bash
# The Windows program under wine, on a private X server, a private sound
# server and a wine prefix of its own, without a WebView2 runtime: the message
# box that says what is missing at every start and when the main window is
# asked for (taking the focus from the application in use only then, not at
# a hidden start as at log-on), no window ever shown, the two windows' sizes,
# styles, titles and the overlay's place, a second start, the end asked for
# from outside (with and without the box open), and a whole dictation with
# the test engine library while the box waits for its answer.
#   program_windows.sh VOXTRELLIS_EXE WINDOW_PROBE_EXE FAKE_TRANSCRIBE_DLL SOURCE_DIR [LIBWEBVIEW_DLL]
set -euo pipefail
program=$1 probe=$2 fake_engine=$3 source_dir=$4 webview=${5:-}

log=
fail() { echo "FAILED: $*"; echo "--- windows"; windows || true; echo "--- log"; cat "$log" 2>/dev/null || true; exit 1; }
source "$source_dir/tests/win_desktop/wine_session.sh"
mkdir -p "$root/bin"

# The program's folder as it is shipped, with the test engine library as transcribe.dll.
cp "$program" "$probe" "$root/bin/"
cp "$fake_engine" "$root/bin/transcribe.dll"
[ -n "$webview" ] && [ -f "$webview" ] && cp "$webview" "$root/bin/"
exe=$root/bin/$(basename "$program")

windows() { wine "$root/bin/$(basename "$probe")" list 2>/dev/null | tr -d '\r'; }
window() { windows | grep "^$1|" || true; }
wait_for() {  # wait_for DESCRIPTION COMMAND...
  local what=$1; shift
  for _ in $(seq 1 900); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
in_log() { grep -qF "$1" "$log" 2>/dev/null; }
visible() { [ "$(window "$1" | cut -d'|' -f2)" = "$2" ]; }
window_exists() { [ -n "$(window "$1")" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
end_program() {  # end_program PID: a close request from outside, as taskkill without /f sends
  wine taskkill /im "$(basename "$program")" >/dev/null 2>&1 || true
  wait_for "the program did not end" ended "$1"
  wait "$1" || fail "the program ended with $?"
}
# The message box's text, once it is there; its OK button is pressed.
answer_notice() { wine "$root/bin/$(basename "$probe")" message Voxtrellis 2>/dev/null | tr -d '\r' >"$root/notice.txt"; }
check_notice() {
  wait_for "no message box on the missing pages ($1)" answer_notice
  local text
  text=$(cat "$root/notice.txt")
  [[ $text == "Voxtrellis kann seine Fenster nicht zeigen: "* ]] || fail "message box ($1): $text"
  if [ -n "$webview" ]; then
    [[ $text == *"WebView2-Laufzeit von Microsoft"*"https://developer.microsoft.com/de-de/microsoft-edge/webview2/"* ]] ||
      fail "message box without the way to WebView2 ($1): $text"
  else
    [[ $text == *"libwebview.dll"*"Installiere Voxtrellis neu."* ]] || fail "message box without the missing DLL ($1): $text"
  fi
}
# A window of the probe's holds the focus, as the application the user works
# in; once the message box is on the screen, the probe says which window has
# the focus.
hold_focus() {
  wine "$root/bin/$(basename "$probe")" focus >"$root/focus.txt" 2>/dev/null &
  focusing=$!
  wait_for "the probe's window did not get the focus" grep -q bereit "$root/focus.txt"
}
check_focus() {  # check_focus TITLE WHAT: the foreground window once the box is shown
  wait "$focusing" || fail "focus probe ($2): $(cat "$root/focus.txt")"
  grep -qx "Vordergrund: $1" < <(tr -d '\r' <"$root/focus.txt") || fail "focus at the message box ($2): $(cat "$root/focus.txt")"
}

# A normal start keeps its data in the roaming application data folder.
roaming=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -n1)
log=$roaming/Voxtrellis/voxtrellis.log

# Told at the start even when hidden, as by the autostart entry, without
# taking the focus from the application the user works in.
hold_focus
wine "$exe" --hidden >"$root/first.txt" 2>&1 &
first=$!
check_focus "Arbeit" "hidden start"
wait_for "no line on the missing web view" in_log "Oberfläche nicht verfügbar: "
check_notice "hidden start"
wait_for "the windows do not exist" visible "Voxtrellis Anzeige" 0
in_log "Oberfläche bereit" && fail "ready logged without pages"

main=$(window "Voxtrellis") overlay=$(window "Voxtrellis Anzeige")
[ "$(cut -d'|' -f2,3 <<<"$main")" = "0|1040x720" ] || fail "main window: $main"
[ "$(cut -d'|' -f2,3,4 <<<"$overlay")" = "0|560x168|360,560" ] || fail "overlay window: $overlay"
caption=0x00C00000 thick_frame=0x00040000 popup=0x80000000
(( (0x$(cut -d'|' -f5 <<<"$main") & (caption | thick_frame)) == (caption | thick_frame) )) || fail "main style: $main"
(( (0x$(cut -d'|' -f5 <<<"$overlay") & (popup | caption)) == popup )) || fail "overlay style: $overlay"
# WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW
click_through=$((0x80000 | 0x20 | 0x8 | 0x8000000 | 0x80))
(( (0x$(cut -d'|' -f6 <<<"$overlay") & click_through) == click_through )) || fail "overlay styles: $overlay"

# A second start asks the first instance for its main window and ends at
# once; without a page the first instance says why instead.
timeout 120 wine "$exe" --hidden >"$root/second.txt" 2>&1 || fail "the second start ended with $?"
check_notice "second start"
visible "Voxtrellis" 0 || fail "an empty main window was shown"
[ "$(grep -c 'Start, Version 0.2.0' "$log")" = 2 ] || fail "the second start did not run once"

wine "$root/bin/$(basename "$probe")" close "Voxtrellis" || fail "no main window to close"
visible "Voxtrellis" 0 || fail "closing showed the main window"
kill -0 "$first" 2>/dev/null || fail "closing the main window ended the program"

# An end from outside (a close request to the process's windows).
end_program "$first"
for line in "Beenden angefordert (Code None)" "Beendet"; do in_log "$line" || fail "log lacks: $line"; done

# Without --hidden no empty main window shows either, only the message box,
# which takes the focus as the window would have.
hold_focus
wine "$exe" >/dev/null 2>&1 &
shown=$!
check_focus "Voxtrellis" "plain start"
check_notice "plain start"
visible "Voxtrellis" 0 || fail "a plain start showed an empty main window"
visible "Voxtrellis Anzeige" 0 || fail "a plain start showed the overlay"
end_program "$shown"

# Without pages the hotkey, recording and insertion still work: a probe run
# dictates the test WAV with the test engine library's text.
data=$root/data
mkdir -p "$data/models"
truncate -s 25M "$data/models/probe.gguf"
printf '{"paste_method":"none","sounds":false,"live_preview":false}' >"$data/settings.json"
python3 - "$root/probe.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(16384 * math.sin(2 * math.pi * 440 * i / 16000))) for i in range(24000)))
PY
log=$data/voxtrellis.log
VOXTRELLIS_DATA=$(winepath -w "$data") VOXTRELLIS_TEST_WAV=$(winepath -w "$root/probe.wav") \
  VOXTRELLIS_TEST_AUTORUN=1 VOXTRELLIS_FAKE_TRANSCRIPT=" Hallo Welt , aus dem Programm" \
  wine "$exe" --hidden >"$root/dictation.txt" 2>&1 &
dictating=$!
# The message box stays unanswered: the dictation goes on beside it, and an
# end from outside closes it with the program.
has_entry() { grep -q '"text":"Hallo Welt, aus dem Programm"' "$data/history.json" 2>/dev/null; }
wait_for "no history entry" has_entry
grep -q '"audio_ms":1500' "$data/history.json" || fail "history entry without the test WAV's length"
# A loaded machine may dictate before the windows exist: they are looked at
# once the web view has failed.
wait_for "no line on the missing web view" in_log "Oberfläche nicht verfügbar: "
wait_for "the overlay does not exist" window_exists "Voxtrellis Anzeige"
visible "Voxtrellis Anzeige" 0 || fail "the overlay showed without its page"
end_program "$dictating"
for line in "Start, Version 0.2.0" "Oberfläche nicht verfügbar: " "Aufnahme gestartet: " \
            "Aufnahme beendet: 1500 ms Ton, Spitze 0.5000" "Diktat: 1500 ms Ton in " "Beendet"; do
  in_log "$line" || fail "log lacks: $line"
done
echo "windows, instances and a dictation without pages: all as expected"
