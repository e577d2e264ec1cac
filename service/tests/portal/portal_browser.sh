#!/usr/bin/env bash
# The web portal as people meet it, in a real browser (headless Chromium):
# the service on 127.0.0.1 with a small catalogue of generated music (albums,
# genres, a week of tags), every page rendered at a phone's size and at a
# desktop window's, every link between the pages followed, and a search for
# text that would be markup if it were not escaped.
#
#   portal_browser.sh VELLIX-SERVICE VELLIX-TEST-CLIPS [SCREENSHOT-FOLDER]
#
# With a folder, the screenshots are kept there (docs/portal/ of the README).
set -uo pipefail

service=$1
clips=$2
shots=${3:-}

browser=$(command -v chromium || command -v chromium-browser || true)
if [[ -z $browser ]]; then
    echo "portal_browser: Chromium is missing (scripts/install-deps)" >&2
    exit 1
fi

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
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The catalogue: the generated tracks as tagged FLAC files, twice over (the
# second time a fourth higher, as other songs), on two albums.
"$clips" "$work/audio" >/dev/null || { echo "cannot generate music" >&2; exit 1; }
mkdir -p "$work/music"
titles=("Northern Lights" "Harbour Song" "Glass & Steel" "Evening Train"
        "Paper Moons" "Low Tide" "Copper Sky" "Last Ferry")
artists=("Ana Ruiz" "The Quiet Hours" "Ana Ruiz" "Mika Sol"
         "The Quiet Hours" "Mika Sol" "Ana Ruiz" "The Quiet Hours")
albums=("Coastlines" "Coastlines" "Coastlines" "Coastlines"
        "Night Shift" "Night Shift" "Night Shift" "Night Shift")
genres=("Jazz" "Folk" "Jazz" "Pop" "Folk" "Pop" "Jazz" "Folk")
for i in 0 1 2 3 4 5 6 7; do
    source=$work/audio/catalogue/track-$((i % 4 + 1)).wav
    effect=()
    if (( i >= 4 )); then effect=(pitch 500); fi
    sox "$source" \
        --comment "TITLE=${titles[$i]}" --add-comment "ARTIST=${artists[$i]}" \
        --add-comment "ALBUM=${albums[$i]}" --add-comment "GENRE=${genres[$i]}" \
        --add-comment "DATE=2026" "$work/music/$(printf '%02d' "$i").flac" "${effect[@]}" ||
        fail "sox could not write track $i"
done
catalogue=$work/catalogue
"$service" add --catalogue "$catalogue" "$work/music" >/dev/null || fail "add failed"

# A week of tags: more for the first tracks, so that the chart has an order.
now=$(date +%s)
{
    echo "BEGIN;"
    for id in 1 2 3 4 5 6 7 8; do
        for n in $(seq $(( (9 - id) * 3 ))); do
            echo "INSERT INTO tag_history(track_id, device, tagged_at) VALUES($id, 'device-$n', $((now - n * 600)));"
        done
    done
    echo "COMMIT;"
} | sqlite3 "$catalogue/catalogue.db" || fail "cannot record the week's tags"

"$service" serve --catalogue "$catalogue" --port 0 2>"$work/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*serving .* on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/service.log")
    [[ -n $port ]] && break
    sleep 0.1
done
if [[ -z $port ]]; then
    cat "$work/service.log" >&2
    echo "the service did not start" >&2
    exit 1
fi
base=http://127.0.0.1:$port

run_browser() {
    timeout 60 "$browser" --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
        --no-first-run --disable-extensions --user-data-dir="$work/profile" \
        --force-device-scale-factor=1 "$@" 2>>"$work/browser.log"
}

# Every page at both sizes: the browser must draw it, and what it drew must
# not be one flat colour.
pages=("portal" "chart" "search?q=ana" "track/3" "addon/buy/3" "addon/info/3" "terms")
names=("portal" "chart" "search" "track" "buy" "info" "terms")
for i in "${!pages[@]}"; do
    for size in phone:390,844 desktop:1280,900; do
        label=${size%%:*}
        shot=$work/${names[$i]}-$label.png
        run_browser --window-size="${size#*:}" --screenshot="$shot" "$base/${pages[$i]}" >/dev/null
        if [[ ! -s $shot ]]; then
            fail "${pages[$i]} at $label: no screenshot"
            continue
        fi
        colours=$(convert "$shot" -format %k info: 2>/dev/null || echo 0)
        if (( colours < 20 )); then
            fail "${pages[$i]} at $label: the screenshot is nearly blank ($colours colours)"
        fi
        if [[ -n $shots ]]; then
            mkdir -p "$shots"
            cp "$shot" "$shots/"
        fi
    done
done

# The pages as the browser read them: every link and image address leads
# somewhere, and the stylesheet was applied (the bar has the accent colour).
declare -A seen
for i in "${!pages[@]}"; do
    run_browser --dump-dom "$base/${pages[$i]}" >"$work/dom.html"
    grep -q 'class="bar"' "$work/dom.html" || fail "${pages[$i]}: no page bar"
    grep -q 'name="q"' "$work/dom.html" || fail "${pages[$i]}: no search box"
    for link in $(grep -o -E '(href|src)="/[^"]*"' "$work/dom.html" | sed -E 's/^(href|src)="//; s/"$//; s/&amp;/\&/g'); do
        [[ -n ${seen[$link]:-} ]] && continue
        seen[$link]=1
        status=$(curl -s -o /dev/null -w '%{http_code}' "$base$link")
        [[ $status == 200 ]] || fail "${pages[$i]}: $link answers $status"
    done
done
(( ${#seen[@]} >= 20 )) || fail "only ${#seen[@]} distinct links and images were found"
grep -q -- '--accent: #ae5f00' <(curl -s "$base/style.css") || fail "the stylesheet lacks the accent"

# What a user types into the search box comes back as text, never as markup.
typed='<script>document.title="owned"</script><img src=x onerror=alert(1)>"'
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$typed")
run_browser --dump-dom "$base/search?q=$encoded" >"$work/search.html"
if grep -q -i '<script' "$work/search.html" || grep -q 'onerror=alert' <(grep -o '<img[^>]*>' "$work/search.html"); then
    fail "the search page runs what was typed"
fi
grep -q '&lt;script&gt;' "$work/search.html" || fail "the typed text is not shown back"
grep -q '<title>Search · Vellix</title>' "$work/search.html" || fail "the page title changed"

# The chart shows counts and covers in order.
run_browser --dump-dom "$base/chart" >"$work/chart.html"
grep -q '24 tags' "$work/chart.html" || fail "the chart lacks the tag counts"
[[ $(grep -o 'class="row"' "$work/chart.html" | wc -l) -eq 8 ]] || fail "the chart does not list the eight tracks"

if (( failures > 0 )); then
    echo "$failures failures" >&2
    exit 1
fi
echo "portal: ${#pages[@]} pages at two sizes, ${#seen[@]} links and images, search escaped"
