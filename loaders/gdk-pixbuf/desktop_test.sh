#!/bin/bash
# The installed loader, MIME definitions and thumbnailer entry, as the
# desktop uses them from /usr: run after the packages' files are installed
# and their triggers' work done (loaders.cache, the MIME database), with
# nothing pointing elsewhere. Usage: desktop_test.sh CORPUS
# Needs a display for the viewer: run under xvfb-run.
set -u
corpus=$1
here=$(cd "$(dirname "$0")" && pwd)
unset GDK_PIXBUF_MODULE_FILE XDG_DATA_DIRS XDG_DATA_HOME
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0 failed=0
check() {  # NAME OK-STATUS MESSAGE
  if [ "$2" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $1: $3"; fi
}

dcx=$corpus/commons-imaging/oregon-ds6639-small.dcx
pcx=$corpus/image-rs/24bit.pcx
cp "$corpus/kimageformats/ICONDOC.pcx" "$scratch/version4"
cp "$corpus/twelvemonkeys/DARKSTAR.PCX" "$scratch/version5"
cp "$dcx" "$scratch/pages"
while read -r file want; do
  got=$(gio info -a standard::content-type "$file" | sed -n 's/.*standard::content-type: //p')
  [ "$got" = "$want" ]
  check "gio info $(basename "$file")" $? "type $got, not $want"
done <<LIST
$dcx image/x-dcx
$scratch/pages image/x-dcx
$scratch/version4 image/vnd.zbrush.pcx
$scratch/version5 image/vnd.zbrush.pcx
$pcx image/vnd.zbrush.pcx
LIST

# The thumbnailer a file manager runs for these types, as its entry says.
for file in "$pcx" "$dcx"; do
  for type in image/vnd.zbrush.pcx image/x-dcx; do
    grep -l "^MimeType=.*$type;" /usr/share/thumbnailers/*.thumbnailer > /dev/null
    check "thumbnailer entry $type" $? "no thumbnailer lists $type"
  done
  out=$scratch/$(basename "$file").png
  gdk-pixbuf-thumbnailer -s 128 "file://$file" "$out"
  check "thumbnail $(basename "$file")" $? "gdk-pixbuf-thumbnailer failed"
  size=$(/usr/bin/python3 -c '
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
print(max(p.get_width(), p.get_height()))' "$out" 2>&1)
  [ "$size" = 128 ]
  check "thumbnail size $(basename "$file")" $? "$size, not 128 pixels"
done

# The viewer shows page 1 of a DCX file.
if dbus-run-session -- /usr/bin/python3 "$here/screen_test.py" "$dcx" pcx > "$scratch/screen.log" 2>&1; then
  check "eog" 0 ""
else
  check "eog" 1 "$(grep -v dbus-daemon "$scratch/screen.log" | tail -3)"
fi
grep "centre crop" "$scratch/screen.log"

echo "desktop: $passed passed, $failed failed"
[ "$failed" = 0 ]
