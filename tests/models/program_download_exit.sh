#!/usr/bin/env bash
# Ending the program during a download ends its curl too: the program runs a
# download from a slow loopback server and is told to end (the session's
# termination request, the same exit as "Beenden"); afterwards no process
# may still write the .part file.
#   program_download_exit.sh VOXTRELLIS FAKE_ENGINE_LIBRARY SOURCE_DIR
set -euo pipefail
program=$1 fake_library=$2 source_dir=$3
. "$source_dir/tests/program_desktop.sh"

server=
part=
stop_server_and_curls() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  for found in $(writers_of_part); do kill -9 "$found" 2>/dev/null || true; done
  program_cleanup
}
trap stop_server_and_curls EXIT

# The processes whose command line names the .part file.
writers_of_part() {
  local cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    if grep -qxF "$part" < <({ tr "\0" "\n" <"$cmdline"; } 2>/dev/null); then
      cmdline=${cmdline#/proc/}
      echo "${cmdline%/cmdline}"
    fi
  done
}
curl_runs() { [ -n "$(writers_of_part)" ]; }

program_setup
rm "$root/data/models/probe.gguf"  # nothing to load: the download is all there is
served=$root/served/voxtrellis/canary-180m-flash-gguf/resolve/main
mkdir -p "$served"
head -c $((4 * 1024 * 1024)) /dev/zero >"$served/canary-180m-flash-Q8_0.gguf"
part=$root/data/models/canary-180m-flash-Q8_0.gguf.part
# One 64 KiB piece a second: the download would take a minute.
python3 "$source_dir/tests/models/range_server.py" --root "$root/served" --port-file "$root/port" \
  --request-log "$root/requests.txt" --chunk-delay 1 2>"$root/server.log" &
server=$!
for _ in $(seq 1 100); do [ -s "$root/port" ] && break; sleep 0.1; done
[ -s "$root/port" ] || fail "the download server did not start"

program_start VOXTRELLIS_HUB_URL="http://127.0.0.1:$(cat "$root/port")" VOXTRELLIS_TEST_DOWNLOAD=canary
wait_until "curl downloading into the .part file" curl_runs
wait_until "the first bytes in the .part file" test -s "$part"

kill -TERM "$pid"
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end"
wait "$pid" || true
pid=
left=$(writers_of_part)
[ -z "$left" ] || fail "curl still runs after the program ended: $left"
logged "Beendet" || fail "the program did not log its end"
echo "no curl outlived the program; $(stat -c %s "$part") bytes had arrived"
