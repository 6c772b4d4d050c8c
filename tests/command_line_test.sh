#!/usr/bin/env bash
# The command line as people type it: one exit code (2) and one sentence for
# each usage mistake, whichever command makes it; "did you mean" for a
# mistyped command or option; pcx help, -V; every help text within 80
# columns; the man page's sections, made from those texts; bash completion
# of commands, option values and file names with spaces or accents.
# usage: command_line_test.sh PATH/TO/pcx MAN_PAGE COMPLETION_SCRIPT
set -u
man_page=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
completion=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
. "$(dirname "$0")/tool_checks.sh" "$1"

printf 'P6\n3 2\n255\n\x10\x20\x30\xff\xfe\xfd\x00\x00\x00\x01\x02\x03\xc0\xc1\xc2\x40\x40\x40' > in.ppm
"$pcx" encode in.ppm in.ppm book.dcx
"$pcx" encode in.ppm one.pcx
mkdir folder

# name | sentence | command line: exit 2, that one sentence, nothing written.
while IFS='|' read -r name words line; do
  [ -z "$name" ] && continue
  read -r -a argv <<<"$line"
  usage "$name" "$words" "$pcx" "${argv[@]}"
done <<'TABLE'
VersionWithOperand|version takes no operand|version extra
VersionWithUnknownOption|unknown option --bogus|--version --bogus
ShortVersionWithOperand|takes no operand|-V extra
HelpWithTwoCommands|help takes one command|help decode encode
HelpOptionWithOperand|takes nothing after it|--help decode
DecodeToJpeg|o.jpg: the output needs the extension .png|decode book.dcx o.jpg
DecodeToNoExtension|o: the output needs the extension .png|decode book.dcx o
DecodeOnePageToFolder|folder is a folder; name the output file|decode book.dcx folder
DecodePlainPcxToFolder|folder is a folder|decode one.pcx folder
DecodeAllToMissingFolder|missing/: no such folder|decode --all book.dcx missing/
DecodeAllToPlainName|page.png: no such folder, and no page number in the name (such as page-%02d.png)|decode --all book.dcx page.png
DecodeAllToExistingFile|one.pcx is a file; OUT must be a folder or hold a page number|decode --all book.dcx one.pcx
SplitToMissingFolder|missing/: no such folder|split book.dcx missing/
SplitToPlainName|nosuch: no such folder, and no page number in the name (such as page-%02d.pcx)|split book.dcx nosuch
SplitToExistingFile|one.pcx is a file; OUT must be a folder|split book.dcx one.pcx
EncodeToFolder|folder is a folder; name the output file|encode in.ppm folder
DecodeAllPatternToJpeg|the page names need the extension|decode --all book.dcx page-%d.jpg
DecodeMistypedOption|unknown option --deph; did you mean '--depth'?|decode --deph 8 book.dcx o.png
DecodeMistypedFlag|did you mean '--dither'?|decode --ditehr book.dcx o.png
EncodeMistypedOption|did you mean '--append'?|encode --apend in.ppm book.dcx
InfoMistypedOption|did you mean '--json'?|info --jsn book.dcx
PagesMistypedOption|did you mean '--delete'?|pages --delet 1 book.dcx out.dcx
InfoNoCloseOption|unknown option --zzzzzz|info --zzzzzz book.dcx
EncodeTwoPagesToPcxName|two.pcx is a PCX name, which holds one page; name it .dcx for 2 pages|encode in.ppm in.ppm two.pcx
TABLE
for f in o.jpg o folder/book.png folder/in.pcx page.png missing nosuch two.pcx; do
  check "nothing written at $f" test ! -e "$f"
done

mistyped() {  # mistyped NAME SUGGESTION ARG...: exit 2, the first line suggests
  local name=$1 suggestion=$2; shift 2
  "$pcx" "$@" >/dev/null 2>"$work/err"
  local code=$?
  if [ $code -ne 2 ] || ! head -1 "$work/err" | grep -q "did you mean '$suggestion'?"; then
    failed=$((failed + 1)); echo "FAIL: $name exited $code: $(head -1 "$work/err")"
  else passed=$((passed + 1)); fi
}
mistyped CommandOneLetterShort decode decod book.dcx o.png
mistyped CommandSwapped encode ecnode in.ppm o.pcx
mistyped CommandPrefix repair rep book.dcx
mistyped GlobalOption --version --versoin
no_suggestion() { "$pcx" zzzzzz 2>"$work/said" >/dev/null; [ $? -eq 2 ] && ! grep -q 'did you mean' "$work/said"; }
check "a word like no command gets no suggestion" no_suggestion

# Messages that name the file, what failed and why.
refuse "info of a folder" ".: is a folder, not a PCX or DCX file" "$pcx" info .
cp book.dcx three.dcx && "$pcx" encode --append in.ppm three.dcx
replaced() { "$pcx" encode in.ppm three.dcx 2>"$work/said" && grep -q "^pcx: warning: three.dcx held 3 pages; it is replaced by the 1 written now" "$work/said"; }
check "encoding over a multi-page DCX says what it replaces" replaced
check "and it then holds the one page" bash -c "[ \$('$pcx' info three.dcx | wc -l) -eq 1 ]"
python3 - <<'PY'
import struct
w, h = 4, 2
header = bytearray(128)
header[0:4] = bytes([10, 5, 1, 8])
struct.pack_into('<HHHHHH', header, 4, 0, 0, w - 1, h - 1, 72, 72)
header[65] = 4
struct.pack_into('<HH', header, 66, w, 1)
data = bytes((40 * plane + 5 * y + x) % 0xC0 for y in range(h) for plane in range(4) for x in range(w))
open('rgba.pcx', 'wb').write(header + data)
PY
alpha_said() { "$pcx" decode --depth 32 rgba.pcx rgba.ppm 2>"$work/said" && grep -q "rgba.pcx page 1 has a fourth plane (alpha), which the filter does not read" "$work/said"; }
check "the alpha plane of a 4-plane page is not dropped without a word" alpha_said
# A picture of no more colours than the palette holds keeps them exactly.
python3 -c "
import sys
sys.stdout.buffer.write(b'P6\n256 3\n255\n' + bytes(v for y in range(3) for x in range(256) for v in (x, x, x)))" >ramp.ppm
python3 -c "
import sys
sys.stdout.buffer.write(b'P6\n16 2\n255\n' + bytes(v for y in range(2) for x in range(16) for v in (3 * x, 3 * x, 3 * x + 1)))" >dark.ppm
"$pcx" encode ramp.ppm ramp.pcx && "$pcx" encode dark.ppm dark.pcx
check "decode --depth 8 keeps a 256-level grey ramp" bash -c "'$pcx' decode --depth 8 ramp.pcx ramp8.ppm && cmp ramp.ppm ramp8.ppm"
check "decode --depth 4 keeps 16 dark greys" bash -c "'$pcx' decode --depth 4 dark.pcx dark4.ppm && cmp dark.ppm dark4.ppm"
check "decode --depth 4 --dither keeps them too" bash -c "'$pcx' decode --depth 4 --dither dark.pcx dark4d.ppm && cmp dark.ppm dark4d.ppm"

# pcx help [COMMAND] is COMMAND --help; -V is --version.
for command in info decode encode split pages join repair version; do
  check "help $command is $command --help" bash -c "cmp <('$pcx' help $command) <('$pcx' $command --help)"
done
check "help alone is --help" bash -c "cmp <('$pcx' help) <('$pcx' --help)"
check "help's command list names what encode reads and decode writes" bash -c "'$pcx' help | grep '^  encode' | grep -q 'TIFF, JPEG, GIF, BMP, WebP' && '$pcx' help | grep '^  decode' | grep -q 'TIFF or PDF'"
check "-V is --version" bash -c "cmp <('$pcx' -V) <('$pcx' --version)"
check "help of no command exits 2" bash -c "'$pcx' help nosuch; [ \$? -eq 2 ]"

widest() { awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }'; }
within() { local width=$1; shift; [ "$("$@" | widest)" -le "$width" ]; }
words_of() { "$@" | tr -s ' \n' '\n\n'; }
same_words() { [ "$(words_of "$pcx" help "$@")" = "$(words_of env COLUMNS=40 "$pcx" help "$@")" ]; }
for command in "" info decode encode split pages repair version; do
  check "help ${command:-(pcx)} within 80 columns" within 80 "$pcx" help $command
  check "help ${command:-(pcx)} within COLUMNS=60" within 60 env COLUMNS=60 "$pcx" help $command
  check "help ${command:-(pcx)} loses no word when wrapped" same_words $command
done

# The man page: its sections, a date, every command's sentences, and within
# 80 columns as man shows it.
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  check "man page has $section" grep -q "^\.SH $section\$" "$man_page"
done
check "man page is dated" grep -qE '^\.TH PCX 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}"' "$man_page"
check "man page names PCX_FILTER" grep -q '^\.B PCX_FILTER' "$man_page"
check "man page points at netpbm, ImageMagick and GraphicsMagick" \
  bash -c "grep -q '^\.BR netpbm' '$man_page' && grep -q '^\.BR ImageMagick' '$man_page' && grep -q '^\.BR gm ' '$man_page'"
check "man page has the repair help's sentences" grep -q '^Mends a damaged DCX file' "$man_page"
if command -v man >/dev/null; then
  check "man page within 80 columns" within 80 env MANWIDTH=80 man -l "$man_page"
  check "man page renders without warnings" bash -c "! MANWIDTH=80 man --warnings -l '$man_page' 2>&1 >/dev/null | grep ."
fi

# Completion, as bash calls it: COMP_WORDS and COMP_CWORD in, COMPREPLY out.
touch 'a b.png' 'été.png' 'a-c.png'
complete_words() {  # complete_words WORD...: the candidates for the last word, one a line
  bash -c '. "$1"; compopt() { :; }; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pcx; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
# name | words typed | the candidates, space-separated, in order
while IFS='|' read -r name typed expected; do
  [ -z "$name" ] && continue
  read -r -a words <<<"$typed"
  [[ $typed == *' ' ]] && words+=("")
  got=$(complete_words "${words[@]}" | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" = "$expected" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: completion $name: '$got', not '$expected'"; fi
done <<'TABLE'
Commands|pcx de|decode
HelpTopics|pcx help re|repair
DecodeDepths|pcx decode --depth |1 4 8 16 24 32
EncodeDepths|pcx encode --depth |1 4 8 24
ToFormats|pcx decode --to p|png ppm pgm pbm pam
ToFormatsInline|pcx decode --to=pp|--to=ppm
Palettes|pcx encode --palette |picture fixed
Alpha|pcx encode --alpha f|flatten flatten=FFFFFF
PageNumber|pcx decode --page |
Options|pcx repair --d|--dry-run
TABLE
got=$(complete_words pcx encode a | sort | tr '\n' '|')
check "a file name with a space is one candidate" test "$got" = "a b.png|a-c.png|"
got=$(complete_words pcx encode 'a\ ' | tr '\n' '|')
check "a typed backslash-space finds the file" test "$got" = "a b.png|"
got=$(complete_words pcx info é | tr '\n' '|')
check "a file name with an accent is one candidate" test "$got" = "été.png|"

echo "command line: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
