# Sourced by the tests that run the real executable: a private X server, a
# private sound server, a data folder of its own and the test engine library
# in the real one's place. The caller sets program, fake_library and
# source_dir first; root is the test's temporary folder.
#   program_setup                  servers, folders, a model file, the engine
#   program_start [ENV=VALUE...]   starts the program (--hidden) in the
#                                  background with extra settings; pid is its id
#   program_start_with_hotkey [ENV=VALUE...]   the same without VOXTRELLIS_DATA,
#                                  which would leave out the hotkey; returns
#                                  once the program is ready for a dictation
#   wait_until DESCRIPTION COMMAND...   polls for up to 150 s while the program runs
#   fail TEXT                      ends the test with the program's log
#   helpers+=($!)                  a background process of the test's own,
#                                  ended with the servers

root=$(mktemp -d)
x_pid=
pid=
helpers=()
program_cleanup() {
  [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null || true
  for helper in "${helpers[@]}"; do kill "$helper" 2>/dev/null || true; done
  bash "$source_dir/scripts/test-pulse" stop "$root/pulse" >/dev/null 2>&1 || true
  [ -n "$x_pid" ] && bash "$source_dir/scripts/test-x" stop "$x_pid" >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap program_cleanup EXIT

fail() {
  echo "FAILED: $*"
  echo "--- log"
  cat "$root/data/voxtrellis.log" 2>/dev/null || true
  echo "--- output"
  cat "$root/stdout.txt" 2>/dev/null || true
  exit 1
}

program_setup() {
  read -r display x_pid < <(bash "$source_dir/scripts/test-x" start)
  export DISPLAY=$display
  while IFS= read -r setting; do export "${setting?}"; done < <(bash "$source_dir/scripts/test-pulse" start "$root/pulse")
  mkdir -p "$root/data/models" "$root/home" "$root/engine" "$root/runtime"
  chmod 700 "$root/runtime"
  # The executable needs libtranscribe.so; the test library takes its place.
  ln -s "$fake_library" "$root/engine/libtranscribe.so"
  truncate -s 25M "$root/data/models/probe.gguf"
}

# A WAV of a 440 Hz tone at half scale, 16 kHz mono: write_tone FILE SECONDS
write_tone() {
  python3 - "$1" "$2" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    frames = int(16000 * float(sys.argv[2]))
    w.writeframes(b"".join(struct.pack("<h", int(16384 * math.sin(2 * math.pi * 440 * i / 16000))) for i in range(frames)))
PY
}

# program_launch XDG_DATA_HOME [ENV=VALUE...]
program_launch() {
  local data_home=$1
  shift
  env HOME="$root/home" XDG_DATA_HOME="$data_home" XDG_CONFIG_HOME="$root/home/.config" \
    XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1 \
    LD_LIBRARY_PATH="$root/engine" "$@" "$program" --hidden >"$root/stdout.txt" 2>&1 &
  pid=$!
}

program_start() { program_launch "$root/home/.local/share" VOXTRELLIS_DATA="$root/data" "$@"; }

# The data folder is then the one under a temporary XDG_DATA_HOME.
program_start_with_hotkey() {
  mkdir -p "$root/xdg"
  [ -e "$root/xdg/Voxtrellis" ] || ln -s "$root/data" "$root/xdg/Voxtrellis"
  program_launch "$root/xdg" "$@"
  # A user dictates once the program is up, not while its windows are built.
  for line in "Tastatur-Hook aktiv" "Oberfläche bereit" "Modell geladen: "; do wait_until "$line" logged "$line"; done
}

wait_until() {
  local description=$1
  shift
  for _ in $(seq 1 1500); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $description"
    sleep 0.1
  done
  fail "timed out waiting for: $description"
}

logged() { grep -qF "$1" "$root/data/voxtrellis.log" 2>/dev/null; }
