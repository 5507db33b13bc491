#!/bin/sh
# The manual pages: no warnings from groff -ww or mandoc's lint, man renders them, each names
# the project's version, and each documents every option its program's --help lists; the
# program prints that same version, and its --help fits an 80-column terminal.
#   tests/man_lint.sh VERSION PAGE=PROGRAM...
set -u
version=$1
shift
status=0
fail() { echo "$page: $1"; status=1; }
for pair in "$@"; do
  page=${pair%%=*} program=${pair#*=}
  out=$( { groff -ww -man -z "$page"; mandoc -T lint "$page"; } 2>&1)
  [ -z "$out" ] || fail "$out"
  MANWIDTH=80 man -l "$page" 2>&1 | grep -q 'SYNOPSIS' || fail "man -l shows no SYNOPSIS"
  head -1 "$page" | grep -q "\"tokos $version\"" || fail "the .TH line does not say \"tokos $version\""
  name=$(basename "$program")
  printed=$("$program" --version)
  [ "$printed" = "$name $version" ] || fail "$name --version prints '$printed', not '$name $version'"
  wide=$("$program" --help | awk 'length($0) > 79 { print length($0) ": " $0 }')
  [ -z "$wide" ] || fail "$name --help has lines wider than 79 columns: $wide"
  text=$(sed 's/\\-/-/g' "$page")
  for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    echo "$text" | grep -q -- "$option" || fail "$option, which $name --help lists, is not described"
  done
done
exit $status
