#!/usr/bin/env bash
# The whole system as a user runs it, on a fresh machine: the recognition
# service with a small catalogue of generated music, then "vellix-cli setup",
# tags of clips with and without noise, music the service does not know,
# silence, a tag stopped with Ctrl-C, and the history; then what users trip
# over: a second service on the same port, a mistyped catalogue folder, bad
# server addresses, a service that is down or never answers, unreadable
# audio, the chart before set-up, a damaged My Tags, help and usage errors.
#
#   end_to_end.sh VELLIX-SERVICE VELLIX-CLI VELLIX-TEST-CLIPS [VXSIG]
set -uo pipefail

service=$1
cli=$2
clips=$3
vxsig=${4:-$(dirname "$clips")/../tools/vxsig/vxsig}

work=$(mktemp -d)
service_pid=
silent_pid=
cleanup() {
    for pid in $service_pid $silent_pid; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A fresh user: nothing stored yet.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect STATUS DESCRIPTION -- COMMAND...: runs the command, keeps its output
# in $out and its messages in $err, and checks the exit status.
expect() {
    local want=$1 what=$2
    shift 3
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    if [[ $got != "$want" ]]; then
        fail "$what: exit status $got, expected $want"
        echo "--- output:" >&2; echo "$out" >&2
        echo "--- messages:" >&2; echo "$err" >&2
    fi
}
contains() {
    if ! grep -q -- "$2" <<<"$3"; then
        fail "$1: \"$2\" not found in: $3"
    fi
}

"$clips" "$work/audio" || { echo "cannot write the clips" >&2; exit 1; }
"$service" add --catalogue "$work/catalogue" "$work/audio/catalogue" >/dev/null ||
    { echo "cannot build the catalogue" >&2; exit 1; }

"$service" serve --catalogue "$work/catalogue" --address 127.0.0.1 --port 0 \
    2>"$work/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
    port=$(grep -o 'serving [0-9]* tracks on 127.0.0.1:[0-9]*' "$work/service.log" | sed 's/.*://')
    [[ -n $port ]] && break
    sleep 0.1
done
if [[ -z $port ]]; then
    echo "the service did not start:" >&2
    cat "$work/service.log" >&2
    exit 1
fi

# Help, version and usage errors, the same for the three programs.
for program in "$cli" "$service" "$vxsig"; do
    name=$(basename "$program")
    [[ -x $program ]] || { fail "$name not found at $program"; continue; }
    for help in --help -h; do
        expect 0 "$name $help" -- "$program" $help
        contains "$name $help" "usage: $name" "$out"
    done
    expect 0 "$name --version" -- "$program" --version
    contains "$name --version" "^$name [0-9]*\.[0-9]*\.[0-9]* (build [A-Z0-9]*)$" "$out"
    expect 64 "$name with an unknown command" -- "$program" frobnicate
    expect 64 "$name without a command" -- "$program"
done
for command in tag history "show 1" delete chart similar setup config; do
    expect 0 "vellix-cli $command --help" -- "$cli" $command --help
    contains "vellix-cli $command --help" "usage: vellix-cli .*${command%% *}" "$out"
done
for command in add remove list query serve; do
    expect 0 "vellix-service $command -h" -- "$service" $command -h
    contains "vellix-service $command -h" "usage: vellix-service $command" "$out"
done
expect 64 "--yes with --no" -- "$cli" --yes --no tag
contains "--yes with --no" "exclude each other" "$err"
expect 64 "a repeated --file" -- "$cli" tag --file a.wav --file b.wav
contains "a repeated --file" "given twice" "$err"
expect 64 "--real-time without --file" -- "$cli" tag --real-time
contains "--real-time without --file" "needs --file" "$err"

# Server addresses are checked when they are given, and nothing is stored.
for bad in localhost:abc localhost:99999 ::: http://localhost:18080 ""; do
    expect 64 "config --server '$bad'" -- "$cli" config --server "$bad"
    contains "config --server '$bad'" "HOST:PORT" "$err"
done
expect 0 "config after bad addresses" -- "$cli" config
contains "config after bad addresses" "Server: *localhost:8080" "$out"

# Only add makes a catalogue: a mistyped folder is refused, not created.
typo_check() {
    expect 2 "vellix-service $1 on a mistyped catalogue" -- "$service" "$@" --catalogue "$work/typo"
    contains "vellix-service $1 on a mistyped catalogue" "no catalogue in" "$err"
}
typo_check list
typo_check query "$work/audio/clips/match.wav"
typo_check serve --port 0
[[ ! -e $work/typo ]] || fail "a mistyped catalogue folder was created"

# A second service on the same port fails instead of sharing it.
expect 2 "a second service on the port" -- \
    "$service" serve --catalogue "$work/catalogue" --address 127.0.0.1 --port "$port"
contains "a second service on the port" "ddress already in use" "$err"

# The chart and similar tracks before set-up say that set-up is needed.
expect 2 "chart before set-up" -- "$cli" --yes chart
contains "chart before set-up" "not set up" "$err"

expect 0 "config" -- "$cli" config --server "127.0.0.1:$port" --simulated-line
contains "config" "127.0.0.1:$port" "$out"

expect 2 "tag before set-up" -- "$cli" --no tag --file "$work/audio/clips/match.wav"
contains "tag before set-up" "not set up" "$err"

expect 0 "setup" -- "$cli" --no setup
contains "setup" "set up" "$out"

expect 0 "tag of a clean clip" -- "$cli" --no tag --file "$work/audio/clips/match.wav"
contains "tag of a clean clip" "Melody Three" "$out"
contains "tag of a clean clip" "The Generators" "$out"

expect 0 "tag of a noisy clip" -- "$cli" --no tag --file "$work/audio/clips/noisy.wav"
contains "tag of a noisy clip" "Melody Three" "$out"

expect 1 "tag of unknown music" -- "$cli" --no tag --file "$work/audio/clips/unknown.wav"
contains "tag of unknown music" "No match" "$out"

expect 2 "tag of silence" -- "$cli" --no tag --file "$work/audio/clips/silence.wav"
contains "tag of silence" "problem processing the sample" "$err"

expect 2 "tag of a missing file" -- "$cli" --no tag --file "$work/audio/clips/none.wav"
contains "tag of a missing file" "none.wav does not exist" "$err"

echo "RIFF, but no audio" >"$work/audio/clips/broken.wav"
expect 2 "tag of a broken file" -- "$cli" --no tag --file "$work/audio/clips/broken.wav"
contains "tag of a broken file" "broken.wav is not readable audio" "$err"
: >"$work/audio/clips/empty.wav"
expect 2 "tag of an empty file" -- "$cli" --no tag --file "$work/audio/clips/empty.wav"
contains "tag of an empty file" "empty.wav is not readable audio" "$err"
expect 0 "a configured audio file that is missing" -- \
    "$cli" config --audio-file "$work/audio/clips/gone.wav"
expect 2 "tag from a missing configured audio file" -- "$cli" --no tag
contains "tag from a missing configured audio file" "gone.wav does not exist" "$err"
expect 0 "back to the microphone" -- "$cli" config --microphone

# JSON for scripts, with the fields of the service's query --json.
expect 0 "tag --json" -- "$cli" --no --json tag --file "$work/audio/clips/match.wav"
contains "tag --json" '"match":true,.*"title":"Melody Three","artists":\["The Generators"\]' "$out"
expect 1 "tag --json of unknown music" -- "$cli" --no --json tag --file "$work/audio/clips/unknown.wav"
contains "tag --json of unknown music" '"match":false' "$out"

# Ctrl-C while the clip plays in real time: cancelled, nothing kept.
"$cli" --no tag --file "$work/audio/clips/match.wav" --real-time >/dev/null 2>"$work/err" &
tag_pid=$!
sleep 1
kill -INT "$tag_pid"
wait "$tag_pid"
status=$?
[[ $status == 130 ]] || fail "Ctrl-C during a tag: exit status $status, expected 130"

expect 0 "history" -- "$cli" history
lines=$(grep -c "Melody Three" <<<"$out")
[[ $lines == 3 ]] || fail "history: $lines tags of Melody Three, expected 3: $out"
expect 0 "history --json" -- "$cli" history --json
[[ $(grep -c '^{"index":[0-9]*,"track_id":3,' <<<"$out") == 3 ]] || fail "history --json: $out"
contains "history" "$(date +%Y-%m-%d)" "$out"

expect 0 "show" -- "$cli" show 1
contains "show" "Title:    Melody Three" "$out"

expect 0 "delete" -- "$cli" delete 2
expect 0 "history after delete" -- "$cli" history
lines=$(grep -c "Melody Three" <<<"$out")
[[ $lines == 2 ]] || fail "history after delete: $lines tags, expected 2: $out"

# The service logs one line per request: method, path, status, time.
grep -q 'POST /pivra/[A-Za-z0-9]* 200 [0-9.]* ms' "$work/service.log" ||
    fail "no request line in the service's log: $(tail -3 "$work/service.log")"

# A service that is down: the message, and beneath it the server and the cause.
expect 0 "config to a closed port" -- "$cli" config --server 127.0.0.1:1
expect 2 "tag with the service down" -- "$cli" --no tag --file "$work/audio/clips/match.wav"
contains "tag with the service down" "Cannot connect to the service at 127.0.0.1:1" "$err"

# A service that accepts and never answers: the seconds waited are named.
if command -v python3 >/dev/null; then
    python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
time.sleep(600)' >"$work/silent.port" &
    silent_pid=$!
    for _ in $(seq 50); do [[ -s $work/silent.port ]] && break; sleep 0.1; done
    expect 0 "config to a silent service" -- "$cli" config --server "127.0.0.1:$(cat "$work/silent.port")"
    # The transport gives up after a minute without a byte; Ctrl-C stops sooner,
    # so the check sends it after two seconds and looks at what was said.
    "$cli" --no tag --file "$work/audio/clips/match.wav" >/dev/null 2>"$work/err" &
    tag_pid=$!
    sleep 2
    kill -INT "$tag_pid"
    wait "$tag_pid"
    status=$?
    [[ $status == 130 ]] || fail "Ctrl-C while the service is silent: exit status $status"
    contains "tag with a silent service" "Sending the sample to 127.0.0.1:" "$(cat "$work/err")"
fi
expect 0 "config back" -- "$cli" config --server "127.0.0.1:$port"

# A damaged My Tags is moved aside, and the user is told where it went.
volume=$XDG_DATA_HOME/Vellix/Vellix.db
rm -f "$volume-wal" "$volume-shm"
head -c 8192 /dev/urandom >"$volume"
expect 1 "history of a damaged My Tags" -- "$cli" history
contains "history of a damaged My Tags" "My Tags was damaged" "$err"
contains "history of a damaged My Tags" "$XDG_DATA_HOME/Vellix/" "$err"
contains "history of a damaged My Tags" "My Tags is empty" "$out"

if [[ $failures != 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "end to end: all checks passed"
