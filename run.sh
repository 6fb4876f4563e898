#!/usr/bin/env bash
# Installs what is missing (as ./test.sh does), builds the program, starts the
# demo plant on 127.0.0.1 and opens the program with the example application
# loaded. The application stays Inactive until the operator activates it.
set -uo pipefail
# Started in the background by another script, bash ignores INT and can then
# neither catch nor pass it on: start again with INT at its default.
if [ -z "${MIVO_RUN_INT_RESET:-}" ] && (( 0x$(awk '/^SigIgn:/ {print $2}' /proc/$$/status) & 2 )); then
  MIVO_RUN_INT_RESET=1 exec env --default-signal=INT "$(readlink -f "$0")" "$@"
fi
cd "$(dirname "$(readlink -f "$0")")"

# Each stage (the installs, the configuration, the build, the program) runs
# as a process group of its own while the script waits for it. TERM, INT or
# HUP to the script, at any stage, end that group and the demo plant, and
# nothing after it starts; the script then ends by the same signal. A stage
# started in the background would ignore INT: env gives it back its default.
runtime_dir=
plant=
cleanup() {
  if [ -n "$plant" ]; then
    kill "$plant" 2>/dev/null
    wait "$plant" 2>/dev/null
  fi
  [ -n "$runtime_dir" ] && rm -rf "$runtime_dir"
}
stop() {
  local signal=$1 pid groups=()
  trap '' TERM INT HUP
  # A stage is a group of its own; what is not (the plant) gets TERM.
  for pid in $(jobs -p); do
    if kill -"$signal" -- -"$pid" 2>/dev/null; then
      groups+=("$pid")
    else
      kill -TERM "$pid" 2>/dev/null
    fi
  done
  wait
  # What ends slowly (npm finishing a request) has five seconds, then KILL.
  for pid in "${groups[@]}"; do
    for _ in $(seq 50); do
      kill -0 -- -"$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- -"$pid" 2>/dev/null
  done
  cleanup
  trap - EXIT "$signal"
  kill -"$signal" $$
}
for signal in TERM INT HUP; do
  trap "stop $signal" "$signal"
done
trap cleanup EXIT
stage() {
  setsid env --default-signal=INT "$@" &
  wait $!
}

stage bash -c '. tools/setup.sh && mivo_setup' || exit 1
stage cmake -S . -B build -G Ninja >/dev/null || exit 1
stage cmake --build build -j "$(nproc)" --target mivo-vqt || exit 1

# The editing account's password: taken from MIVO_EDITOR_PASSWORD when set,
# else generated once and kept in an owner-only file.
password_file=build/editor-password
if [ -z "${MIVO_EDITOR_PASSWORD:-}" ]; then
  if [ ! -s "$password_file" ]; then
    generated=$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-HJ-NP-Za-km-z2-9')
    (umask 077 && printf '%s' "${generated:0:16}" >"$password_file") || exit 1
    echo "Editing account \"Инженер\", password: $(cat "$password_file")"
    echo "(generated once, kept in $password_file)"
  else
    echo "Editing account \"Инженер\": the password is in $password_file"
  fi
  chmod 600 "$password_file"
  MIVO_EDITOR_PASSWORD=$(cat "$password_file")
fi
export MIVO_EDITOR_PASSWORD

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The program opens a window and needs a display; none is set (DISPLAY is empty)."
  echo "Run it under a virtual display instead: xvfb-run -a ./run.sh"
  exit 1
fi

# Qt wants a private runtime folder; without one it warns on every start.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/mivo-runtime.XXXXXX") || exit 1
  chmod 700 "$runtime_dir"
  export XDG_RUNTIME_DIR="$runtime_dir"
fi

port=48500
log=build/demo-plant.log
: >"$log"
node tools/demo-plant/plant.js --port "$port" --pki build/demo-plant-pki >"$log" 2>&1 &
plant=$!
for _ in $(seq 1 120); do
  grep -q '^PORT ' "$log" && break
  if ! kill -0 "$plant" 2>/dev/null; then
    echo "The demo plant did not start (is port $port taken?):"
    cat "$log"
    exit 1
  fi
  sleep 0.5
done
if ! grep -q '^PORT ' "$log"; then
  echo "The demo plant did not come up in time; see $log"
  exit 1
fi
echo "Demo plant running on opc.tcp://127.0.0.1:$port"

# The demo works on its own copy, so that a save never rewrites the shipped
# example; the copy is made once and keeps what was saved for the next run.
example=build/demo-column.json
if [ ! -e "$example" ]; then
  cp data/examples/demo-column.json "$example" || exit 1
  echo "The demo application is copied to $example; saves go there."
fi
example=$(readlink -f "$example")

# The program is the last stage: TERM, INT and HUP to the script reach it,
# so that every way of stopping the script ends both (and the plant).
stage env -C build ./app/mivo-vqt "$example"
exit $?
