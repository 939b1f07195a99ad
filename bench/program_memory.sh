#!/usr/bin/env bash
# The memory of the whole program in use: starts the real program with the
# real engine library and model on a private X server and a private sound
# server, with a data folder, HOME and XDG folders of its own, shows the main
# window, dictates a German passage of about 45 s spoken by espeak-ng with
# the live preview on (the hotkey held through XTEST, the passage standing in
# for the microphone), and prints the proportional set size (PSS, from
# /proc/PID/smaps_rollup; "anon" is its anonymous part) of every process of
# the program: idle with the model loaded, during and after the dictation,
# after idling, and with the Verlauf page open. PSS shares a library's pages
# among all processes that map it, the machine's other programs included, so
# on a busy machine it moves with them; "pages once" counts every resident
# page of the program's processes once, libraries whole, and does not (it
# needs root). Not part of the test suite.
#   bench/program_memory.sh [BUILD_DIR]
# Needs espeak-ng and sox (scripts/install-deps installs them with the rest)
# and the model (bash scripts/get-model).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
program=$build/app/voxtrellis
library=$build/transcribe/libtranscribe.so
model=${XDG_CACHE_HOME:-$HOME/.cache}/voxtrellis/models/whisper-base-Q8_0.gguf
settle=${VOX_BENCH_SETTLE:-15}
for need in "$program" "$library" "$model"; do
  [ -f "$need" ] || { echo "missing: $need" >&2; exit 1; }
done
for tool in espeak-ng sox xdotool Xvfb pulseaudio; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bash scripts/install-deps)" >&2; exit 1; }
done

root=$(mktemp -d)
x_pid=
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && sleep 1
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  bash "$top/scripts/test-pulse" stop "$root/pulse" >/dev/null 2>&1 || true
  [ -n "$x_pid" ] && bash "$top/scripts/test-x" stop "$x_pid" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT

passage="Guten Morgen zusammen. Ich möchte heute kurz berichten, wie weit wir mit dem neuen Projekt gekommen sind. \
In der letzten Woche haben wir die Oberfläche überarbeitet und viele kleine Fehler behoben. Die Anwendung startet \
jetzt schneller, und die Texte werden zuverlässiger erkannt. Als Nächstes wollen wir den Speicherverbrauch senken, \
denn auf älteren Rechnern wird es sonst eng. Außerdem planen wir, die Einstellungen übersichtlicher zu gestalten, \
damit neue Nutzer sich schneller zurechtfinden. Am Freitag treffen wir uns um zehn Uhr im kleinen \
Besprechungsraum, um die nächsten Schritte festzulegen. Bitte bringt eure Notizen mit und denkt daran, die offenen \
Fragen vorher aufzuschreiben. Vielen Dank und bis bald."
espeak-ng -v de -s 152 -w "$root/spoken.wav" "$passage"
sox -R -q "$root/spoken.wav" -r 48000 -b 16 -c 1 "$root/passage.wav" vol 0.9
hold=$(sox --i -D "$root/passage.wav")

read -r display x_pid < <(bash "$top/scripts/test-x" start)
export DISPLAY=$display
while IFS= read -r setting; do export "${setting?}"; done < <(bash "$top/scripts/test-pulse" start "$root/pulse")

# Not a probe run (no VOXTRELLIS_DATA), so that the hotkey works; the data
# folder lies in the private XDG data folder instead.
home=$root/home
data=$home/.local/share/Voxtrellis
mkdir -p "$data/models" "$root/engine" "$root/runtime"
chmod 700 "$root/runtime"
ln -s "$library" "$root/engine/libtranscribe.so"
ln -s "$model" "$data/models/whisper-base-Q8_0.gguf"
printf '{"paste_method":"none","sounds":false,"live_preview":true,"overlay":true,"language":"de","mode":"ptt"}' \
  >"$data/settings.json"
# A history as after some days of use, so that the Verlauf page has a full list.
python3 - "$data/history.json" <<'PY'
import json, sys
sentences = ["Bitte denk an den Termin morgen früh.", "Die Rechnung ist bezahlt, der Beleg liegt im Ordner.",
             "Kannst du mir die Zahlen bis Freitag schicken? Danke dir.",
             "Wir treffen uns um halb drei am Eingang des Gebäudes."]
entries = [{"id": 1765000000000 - i * 3600000, "text": " ".join(sentences[(i + k) % 4] for k in range(1 + i % 4)),
            "audio_ms": 4000 + 900 * i, "took_ms": 600 + 40 * i, "model": "whisper-base-Q8_0"} for i in range(40)]
open(sys.argv[1], "w").write(json.dumps(entries, ensure_ascii=False, separators=(",", ":")))
PY
log=$data/voxtrellis.log

env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1 \
  LD_LIBRARY_PATH="$root/engine" VOXTRELLIS_TEST_WAV="$root/passage.wav" \
  "$program" >"$root/stdout.txt" 2>&1 &
pid=$!

wait_for() {
  for _ in $(seq 1 1200); do
    grep -qF "$1" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { echo "the program ended; its log:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.25
  done
  echo "timed out waiting for: $1" >&2
  cat "$log" >&2
  exit 1
}

# The program and every process below it (WebKit's web and network
# processes), in the order they were started.
processes() {
  local list=("$pid") i=0 p child
  while [ $i -lt ${#list[@]} ]; do
    p=${list[$i]}
    for child in $(cat /proc/"$p"/task/*/children 2>/dev/null); do list+=("$child"); done
    i=$((i + 1))
  done
  printf '%s\n' "${list[@]}"
}

web_count=0
declare -A names
name_of() {
  local p=$1 comm
  [ -n "${names[$p]:-}" ] && { echo "${names[$p]}"; return; }
  comm=$(cat /proc/"$p"/comm 2>/dev/null || echo '?')
  case $comm in
    voxtrellis) names[$p]=program ;;
    WebKitWebProces) web_count=$((web_count + 1)); names[$p]="web process $web_count" ;;
    WebKitNetworkPr) names[$p]="network process" ;;
    *) names[$p]=$comm ;;
  esac
  echo "${names[$p]}"
}

# The resident pages of all the given processes, each page counted once:
# what the program holds, whatever other programs share with it. Root reads
# the page frame numbers from /proc/PID/pagemap.
resident_once() {
  python3 - "$@" <<'PY'
import re, struct, sys
pages = set()
for pid in sys.argv[1:]:
    try:
        smaps = open(f"/proc/{pid}/smaps").read().split("\n")
        pagemap = open(f"/proc/{pid}/pagemap", "rb")
    except OSError:
        continue
    start = end = None
    for line in smaps:
        m = re.match(r"^([0-9a-f]+)-([0-9a-f]+) ", line)
        if m:
            start, end = int(m.group(1), 16), int(m.group(2), 16)
        elif line.startswith("Rss:") and start is not None and int(line.split()[1]) > 0:
            pagemap.seek(start // 4096 * 8)
            for (entry,) in struct.iter_unpack("<Q", pagemap.read((end - start) // 4096 * 8)):
                if entry >> 63 & 1:
                    pages.add(entry & ((1 << 55) - 1))
print(f"{len(pages) * 4096 / 1048576:.1f}" if pages else "?")
PY
}

sample() {
  local phase=$1 total=0 p kb anon
  for p in $(processes); do
    [ -r /proc/"$p"/smaps_rollup ] || continue
    kb=$(awk '/^Pss:/{print $2}' /proc/"$p"/smaps_rollup)
    anon=$(awk '/^Pss_Anon:/{print $2}' /proc/"$p"/smaps_rollup)
    total=$((total + kb))
    printf '%-22s %-18s %7d %6.1f %6.1f\n' "$phase" "$(name_of "$p")" "$p" "$(echo "$kb/1024" | bc -l)" \
      "$(echo "$anon/1024" | bc -l)"
  done
  printf '%-22s %-18s %7s %6.1f\n' "$phase" "all" "" "$(echo "$total/1024" | bc -l)"
  printf '%-22s %-18s %7s %6s\n' "$phase" "all, pages once" "" "$(resident_once $(processes))"
}

echo "load before: $(uptime)"
printf '%-22s %-18s %7s %6s %6s\n' phase process pid "PSS" "anon"
wait_for "Oberfläche bereit"
wait_for "Modell geladen"
sleep "$settle"
for p in $(processes); do name_of "$p" >/dev/null; done
sample "idle, model loaded"

# The default hotkey, held (push to talk) for as long as the passage lasts.
xdotool keydown Control_L Super_L
sleep "$(echo "$hold - 5" | bc -l)"
sample "during dictation"
sleep 5
xdotool keyup Super_L Control_L
wait_for "Diktat: "
sleep 5
sample "after dictation"
sleep 60
sample "after 60 s idle"

# The Verlauf button is the fourth of the sidebar's list.
eval "$(xdotool search --onlyvisible --name '^Voxtrellis$' getwindowgeometry --shell | head -n 5)"
xdotool mousemove $((X + 60)) $((Y + 204)) click 1
sleep "$settle"
sample "Verlauf open"
echo "load after: $(uptime)"
grep -F "Diktat: " "$log"
