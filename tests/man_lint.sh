#!/bin/sh
# The manual pages: no warnings from groff -ww or mandoc's lint, and man renders them.
set -u
status=0
for page in "$@"; do
  out=$( { groff -ww -man -z "$page"; mandoc -T lint "$page"; } 2>&1)
  if [ -n "$out" ]; then echo "$page:"; echo "$out"; status=1; fi
  if ! MANWIDTH=80 man -l "$page" 2>&1 | grep -q 'SYNOPSIS'; then echo "$page: man -l shows no SYNOPSIS"; status=1; fi
done
exit $status
