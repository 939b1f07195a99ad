#!/usr/bin/env bash
# Every kind of source records as long as it was held: the real program,
# started with a data folder of its own and the automatic recording, records
# from one PulseAudio source at a time, and each "Aufnahme beendet" length
# must be that of the hold within 10 %, in every run. The sources hand over
# their samples in very different ways: null sources render silence as the
# clock goes, the sine source in blocks of two seconds, a pipe source as a
# writer feeds it (and all it was fed while nobody recorded at once), a
# remapped source as its master does.
#   program_sources.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR [RUNS]
# Each source and hold has a sound server of its own. Their runs go side by
# side on one X server, in rounds that start together: so no program's
# start, which keeps the machine busy for a few seconds, falls into another
# one's recording.
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3 runs=${4:-10}

sources=(null-s16 null-f32 sine pipe remap)
holds=(1.5 6)

root=$(mktemp -d)
x_pid=
cleanup() {
  for file in "$root"/*/*.pid; do [ -e "$file" ] && kill -9 "$(cat "$file")" 2>/dev/null || true; done
  for server in "$root"/*/pulse; do bash "$source_dir/scripts/test-pulse" stop "$server" >/dev/null 2>&1 || true; done
  [ -n "$x_pid" ] && bash "$source_dir/scripts/test-x" stop "$x_pid" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# prepare SOURCE HOLD: the sound server of that case with SOURCE as its
# default source; its client settings go to the case's env file.
prepare() {
  local dir="$root/$1-$2"
  mkdir -p "$dir"
  bash "$source_dir/scripts/test-pulse" start "$dir/pulse" >"$dir/env"
  (
    set -a
    . "$dir/env"
    case "$1" in
      null-s16) pactl load-module module-null-source source_name=rec format=s16le rate=44100 channels=2 ;;
      null-f32) pactl load-module module-null-source source_name=rec format=float32le rate=48000 channels=2 ;;
      sine) pactl load-module module-sine-source source_name=rec frequency=440 rate=48000 ;;
      pipe)
        pactl load-module module-pipe-source source_name=rec file="$dir/fifo" format=s16le rate=16000 channels=1
        python3 "$source_dir/tests/audio/feed_pipe.py" "$dir/fifo" >/dev/null 2>&1 &
        echo $! >"$dir/feeder.pid"
        ;;
      remap)
        pactl load-module module-sine-source source_name=rec_master frequency=440 rate=48000
        pactl load-module module-remap-source source_name=rec master=rec_master \
          master_channel_map=mono,mono channel_map=front-left,front-right
        ;;
    esac >/dev/null
    pactl set-default-source rec
  )
}

# record SOURCE HOLD RUN: one start of the program, which records HOLD
# seconds; appends "SOURCE HOLD_MS RECORDED_MS PEAK" to the results.
record() {
  local dir="$root/$1-$2" hold_ms line=
  local data="$dir/run-$3"
  hold_ms=$(python3 -c "print(round($2 * 1000))")
  mkdir -p "$data/data/models" "$data/home" "$data/runtime" "$data/engine"
  chmod 700 "$data/runtime"
  ln -s "$fake_library" "$data/engine/libtranscribe.so"
  truncate -s 25M "$data/data/models/probe.gguf"
  printf '{"paste_method":"none","sounds":false,"live_preview":false,"overlay":false}' >"$data/data/settings.json"
  (
    set -a
    . "$dir/env"
    exec env HOME="$data/home" XDG_DATA_HOME="$data/home/.local/share" XDG_CONFIG_HOME="$data/home/.config" \
      XDG_CACHE_HOME="$data/home/.cache" XDG_RUNTIME_DIR="$data/runtime" NO_AT_BRIDGE=1 \
      LD_LIBRARY_PATH="$data/engine" VOXTRELLIS_DATA="$data/data" VOXTRELLIS_TEST_AUTORUN="$2" \
      VOXTRELLIS_FAKE_TRANSCRIPT=" Ton" "$program" --hidden
  ) >"$data/stdout.txt" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/program.pid"
  for _ in $(seq 1 1800); do
    line=$(grep -ao "Aufnahme beendet: [0-9]* ms Ton, Spitze [0-9.]*" "$data/data/voxtrellis.log" 2>/dev/null || true)
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$dir/program.pid"
  if [ -z "$line" ]; then
    echo "$1 $hold_ms none none" >>"$root/results"
    { echo "--- $1, $2 s, run $3: no recording; log:"; cat "$data/data/voxtrellis.log" "$data/stdout.txt"; } \
      >>"$root/failures" 2>&1 || true
  else
    echo "$1 $hold_ms $(echo "$line" | awk '{print $3, $7}')" >>"$root/results"
  fi
  rm -rf "$data"
}

read -r display x_pid < <(bash "$source_dir/scripts/test-x" start)
export DISPLAY=$display
touch "$root/results"
for source in "${sources[@]}"; do
  for hold in "${holds[@]}"; do prepare "$source" "$hold"; done
done
for run in $(seq 1 "$runs"); do
  for source in "${sources[@]}"; do
    for hold in "${holds[@]}"; do record "$source" "$hold" "$run" & done
  done
  wait
done

[ -f "$root/failures" ] && cat "$root/failures"
python3 - "$root/results" "$runs" "${#sources[@]}" "${#holds[@]}" <<'PY'
import collections, sys
runs, cases = int(sys.argv[2]), int(sys.argv[3]) * int(sys.argv[4])
table = collections.OrderedDict()
for line in open(sys.argv[1]):
    source, hold, ms, peak = line.split()
    table.setdefault((source, int(hold)), []).append((ms, peak))
ok = len(table) == cases
tone = {"sine", "pipe", "remap"}
for (source, hold), results in sorted(table.items()):
    bad = [ms for ms, peak in results
           if ms == "none" or abs(int(ms) - hold) > hold / 10 or (source in tone and float(peak) < 0.3)]
    good = len(results) == runs and not bad
    ok = ok and good
    print("%-9s hold %5d ms: %s%s" % (source, hold, " ".join(ms for ms, _ in results), "" if good else "  <- wrong"))
sys.exit(0 if ok else 1)
PY
