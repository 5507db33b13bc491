#!/bin/sh
# Takes the README's pictures from a real xterm under Xvfb: the title screen at its prompt, the
# prompt with a typed line, and the explanation page with the next program below it.
#   scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
# Needs Xvfb, xterm, xdotool, xwd (x11-apps), xwdtopnm and pnmtopng (netpbm) and the misc-fixed
# fonts (xfonts-base). Each step waits for what it needs to see, up to a deadline.
set -eu

build=$(cd "${1:-build}" && pwd)
output=${2:-docs/screens}
mkdir -p "$output"
output=$(cd "$output" && pwd)

for tool in Xvfb xterm xdotool xwd xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tokos-screenshots-XXXXXX)
server=
window_pid=
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Waits until a command succeeds, checking every 20 ms, for at most 20 seconds.
wait_for() {
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -lt 1000 ] || { echo "screenshots: gave up waiting for: $*" >&2; exit 1; }
    sleep 0.02
  done
}

# An X server of our own: it writes its display number when it is ready.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
read -r number <"$work/display"
DISPLAY=":$number"
export DISPLAY

"$build/bin/tokos-mkchn" --plain "$build/bin/tt_l" -o "$work/tt_l.CHN"

# The terminal says which pty and window it has; the program runs in the folder with tt_l.CHN.
# xterm writes its screen dumps in its working folder: ours.
cd "$work"
LC_ALL=C.UTF-8 xterm -geometry 80x25+0+0 -fn 10x20 -u8 +sb -b 8 -bg '#1e1e1e' -fg '#d4d4d4' \
  -cr '#d4d4d4' -xrm 'XTerm*cursorBlink: false' -title tokos-intro \
  -e /bin/sh -c 'tty > "$0/info.part"; echo "$WINDOWID" >> "$0/info.part"; mv "$0/info.part" "$0/info"
                 cd "$0" && exec "$1"' "$work" "$build/bin/tokos-intro" &
window_pid=$!
wait_for test -s "$work/info"
tty=$(sed -n 1p "$work/info")
window=$(sed -n 2p "$work/info")
xdotool windowfocus --sync "$window"

# What xterm shows, from its own screen dump (written in its working folder, here ours).
shows() {
  rm -f ./*.xhtml
  printf '\033[10i' >"$tty"
  wait_for sh -c 'grep -qs "</html>" ./*.xhtml'
  LC_ALL=C sed -e 's/<[^>]*>//g' -e 's/\xc2\xa0/ /g' -e 's/&lt;/</g' -e 's/&gt;/>/g' \
    -e 's/&amp;/\&/g' ./*.xhtml | grep -qF "$1"
}
picture() {
  xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng -compression 9 >"$output/$1.png" 2>/dev/null
  echo "screenshots: $output/$1.png"
}

wait_for shows 'PatHste <ENTER> gia synExish'
picture title-screen

xdotool type --delay 20 'kalhmEra'
wait_for shows 'gia synExish kalhmEra'
picture prompt-with-a-line

xdotool key Return
wait_for shows 'Capital?'
picture page-and-next-program
