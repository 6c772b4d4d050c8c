#!/usr/bin/env bash
# Runs every command the README shows, word for word, in a fresh clone of
# this repository: each ```sh block in the order it comes, from the clone's
# top folder, failing on the first command that fails. A block is left out
# only where an HTML comment just above it says "not run by
# scripts/check-readme.sh" and why.
#
# As root the install into /usr/local and the ldconfig after it land in
# private overlays of /usr/local and /etc (a mount namespace of its own), so
# the machine itself is left as it was. Without that, they go to a scratch
# prefix, the one place where the commands are changed.
# usage: scripts/check-readme.sh   (JOBS=N: the cores the README's scripts use)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git clone -q "$root" "$work/pcx"
# The blocks, one script; each command echoed before it runs.
awk '
  /^<!-- not run by scripts\/check-readme.sh/ { skip = 1; next }
  /^```sh$/ { if (!skip) inside = 1; skip = 0; next }
  /^```/ { inside = 0; skip = 0; next }
  inside { print; next }
  /[^ ]/ { skip = 0 }
' "$work/pcx/README.md" >"$work/commands.sh"
[ -s "$work/commands.sh" ] || { echo "check-readme: no commands found in README.md" >&2; exit 1; }
echo "check-readme: $(grep -c . "$work/commands.sh") commands"

run() {
  (cd "$work/pcx" && PS4='readme$ ' bash -euo pipefail -x "$work/commands.sh")
}
private=no
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  mkdir "$work/overlay"
  if unshare -m bash -c "mount -t tmpfs tmpfs '$work/overlay'" 2>/dev/null; then private=yes; fi
fi
if [ $private = yes ]; then
  export work
  export -f run
  unshare -m bash -euo pipefail -c '
    mount -t tmpfs tmpfs "$work/overlay"
    for dir in /usr/local /etc; do
      name=$(echo "$dir" | tr / _)
      mkdir -p "$work/overlay/upper$name" "$work/overlay/work$name"
      mount -t overlay overlay -o "lowerdir=$dir,upperdir=$work/overlay/upper$name,workdir=$work/overlay/work$name" "$dir"
    done
    run'
else
  echo "check-readme: no private /usr/local here; installing into $work/prefix instead"
  mkdir -p "$work/prefix"
  sed -i -e "s#/usr/local#$work/prefix#g" -e 's#^ldconfig .*#export LD_LIBRARY_PATH='"$work/prefix"'/lib PKG_CONFIG_PATH='"$work/prefix"'/lib/pkgconfig#' \
    "$work/commands.sh"
  run
fi
echo "check-readme: every README command passed in a fresh clone"
