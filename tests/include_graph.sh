#!/bin/sh
# The include graph of src/: every #include "..." goes to the same layer or a lower one, and no
# two files include each other round a circle. The layers, from the bottom:
#   console   base      the small shared types, the break flag, the sequences
#             model     the text screen, the text space, code page 437, the key decoder
#             renderer  the renderer
#             console   the console the program draws and waits through
#             editor    the line input
#   lifecycle           what every platform shares of a run: its face, the error report, the
#                       module format
#   platform/linux      the terminal, the key wait, signals, the loader, the hand-over by exec
#   intro, tools        the programs
# The platforms stand side by side: none includes another. A file and its header count as one
# unit for the circles. Prints the edges between layers. An upward include fails the check, and
# so does an include from one platform into another, and any circle of includes.
set -eu
cd "$(dirname "$0")/.."

layer_of() {
  case "$1" in
    src/console/*)
      name=$(basename "$1"); name=${name%.*}
      case "$name" in
        codes|error_number|key|terminal_size|break_request|byte_sink|key_source|\
        key_wait|tone_queue|tone_device|control_sequences) echo "10 console/base" ;;
        text_screen|text_space|cp437|key_decoder) echo "11 console/model" ;;
        renderer) echo "12 console/renderer" ;;
        console) echo "14 console/console" ;;
        line_input) echo "15 console/editor" ;;
        *) echo "0 unplaced" ;;
      esac ;;
    src/lifecycle/*) echo "20 lifecycle" ;;
    src/platform/*/*)
      platform=${1#src/platform/}; platform=${platform%%/*}
      echo "25 platform/$platform" ;;
    src/intro/*|src/tools/*|examples/*) echo "30 programs" ;;
    *) echo "0 unplaced" ;;
  esac
}

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
status=0
for file in $(find src examples -name '*.cpp' -o -name '*.hpp' | sort); do
  set -- $(layer_of "$file")
  from_rank=$1 from_layer=$2
  if [ "$from_rank" = 0 ]; then
    echo "not in any layer: $file (place it in tests/include_graph.sh)"; status=1; continue
  fi
  for included in $(sed -n 's/^#include "\([a-z_]*\/[a-z_0-9/]*\.hpp\)".*/\1/p' "$file"); do
    target="src/$included"
    [ -f "$target" ] || continue  # generated, such as the settings
    set -- $(layer_of "$target")
    to_rank=$1 to_layer=$2
    if [ "$to_rank" -gt "$from_rank" ]; then
      echo "upward include: $file ($from_layer) includes $included ($to_layer)"; status=1
    fi
    case "$from_layer/$to_layer" in
      platform/*/platform/*)
        if [ "$from_layer" != "$to_layer" ]; then
          echo "across platforms: $file ($from_layer) includes $included ($to_layer)"; status=1
        fi ;;
    esac
    echo "${file%.*} ${target%.*} $from_layer $to_layer" >> "$edges"
  done
done

# Circles between units: a unit that reaches itself through the includes of others.
circles=$(awk '
  $1 != $2 { reach[$1, $2] = 1; units[$1] = 1; units[$2] = 1 }
  END {
    for (k in units) for (i in units) if ((i, k) in reach) for (j in units)
      if ((k, j) in reach) reach[i, j] = 1
    for (i in units) if ((i, i) in reach) print "  " i
  }' "$edges" | sort)
if [ -n "$circles" ]; then
  echo "units that include themselves round a circle:"; echo "$circles"; status=1
fi

echo "includes between layers (from -> to: count):"
awk '{ print "  " $3 " -> " $4 }' "$edges" | sort | uniq -c | awk '{ print "  " $2 " -> " $4 ": " $1 }'
[ "$status" = 0 ] && echo "include graph: every include goes to the same layer or a lower one; no circle"
exit "$status"
