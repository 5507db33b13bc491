#!/bin/sh
# Installs the Debian packages of a list that are missing, saying first in one line what that
# is and how much: with apt-get as root, with sudo when it needs no password, and otherwise
# names the command and stops.
#   scripts/install_missing.sh TARGET WHAT PACKAGE...
# TARGET is the make target that needs them, WHAT says in a few words what they are for.
set -eu

target=$1
what=$2
shift 2

missing=
for package in "$@"; do
  case " $missing " in *" $package "*) continue ;; esac  # named twice, by two lists
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing="$missing $package"
done
missing=${missing# }
[ -n "$missing" ] || exit 0
count=$(echo "$missing" | wc -w)

if [ "$(id -u)" = 0 ]; then
  as=
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as=sudo
else
  # The package lists may be out of date or empty here, so nothing is counted.
  echo "make $target needs $count Debian packages that are missing ($what). Install them with:"
  if command -v sudo >/dev/null; then echo "  sudo apt-get install $missing"
  else echo "  apt-get install $missing   # as root"; fi
  exit 1
fi

# A fresh machine may have no package lists at all; without them nothing can be counted.
$as apt-get update -qq
# apt-get counts and sizes what it would install, with everything the packages need, and then
# declines (its status is then 1).
plan=$(LC_ALL=C $as apt-get install --assume-no $missing 2>/dev/null || true)
all=$(echo "$plan" | sed -n 's/^.* \([0-9][0-9]*\) newly installed.*$/\1/p')
download=$(echo "$plan" | sed -n 's/^Need to get \(.*\) of archives\.$/\1/p' | sed 's|/.*||')
disk=$(echo "$plan" | sed -n 's/^After this operation, \(.*\) of additional disk space.*$/\1/p')
echo "make $target installs $count missing Debian packages ($what), ${all:-?} with what they" \
  "need: ${download:-?} to download, ${disk:-?} on disk."
$as env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
