#!/usr/bin/env bash
# The whole system as a user runs it, on a fresh machine: the recognition
# service with a small catalogue of generated music, then "vellix-cli setup",
# tags of clips with and without noise, music the service does not know,
# silence, a tag stopped with Ctrl-C, and the history.
#
#   end_to_end.sh VELLIX-SERVICE VELLIX-CLI VELLIX-TEST-CLIPS
set -uo pipefail

service=$1
cli=$2
clips=$3

work=$(mktemp -d)
service_pid=
cleanup() {
    if [[ -n $service_pid ]]; then
        kill "$service_pid" 2>/dev/null
        wait "$service_pid" 2>/dev/null
    fi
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
[[ $lines == 2 ]] || fail "history: $lines tags of Melody Three, expected 2: $out"
contains "history" "$(date +%Y-%m-%d)" "$out"

expect 0 "show" -- "$cli" show 1
contains "show" "Title:    Melody Three" "$out"

expect 0 "delete" -- "$cli" delete 2
expect 0 "history after delete" -- "$cli" history
lines=$(grep -c "Melody Three" <<<"$out")
[[ $lines == 1 ]] || fail "history after delete: $lines tags, expected 1: $out"

if [[ $failures != 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "end to end: all checks passed"
