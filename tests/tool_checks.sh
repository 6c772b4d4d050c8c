# Sourced by the tool's test scripts: a scratch folder to work in (removed
# on exit) and the checks they count.
# usage: . tool_checks.sh PATH/TO/pcx   (sets pcx, work, passed, failed)
pcx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passed=0
failed=0
check() {  # check NAME COMMAND...: the command must succeed
  local name=$1; shift
  if "$@" >/dev/null 2>"$work/err"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; cat "$work/err"; fi
}
usage() {  # usage NAME "SENTENCE PART" COMMAND...: must exit 2 with that sentence, writing nothing
  local name=$1 words=$2; shift 2
  "$@" >/dev/null 2>"$work/err"
  local code=$?
  if [ $code -ne 2 ]; then
    failed=$((failed + 1)); echo "FAIL: $name exited $code, not 2: $(cat "$work/err")"
  elif ! grep -q -- "$words" "$work/err" || [ "$(wc -l <"$work/err")" -ne 1 ]; then
    failed=$((failed + 1)); echo "FAIL: $name said: $(cat "$work/err")"
  else passed=$((passed + 1)); fi
}
refuse() {  # refuse NAME "SENTENCE PART" COMMAND...: must fail with that sentence
  local name=$1 words=$2; shift 2
  if "$@" >/dev/null 2>"$work/err"; then
    failed=$((failed + 1)); echo "FAIL: $name succeeded"
  elif ! grep -q -- "$words" "$work/err"; then
    failed=$((failed + 1)); echo "FAIL: $name said: $(cat "$work/err")"
  elif [ "$(wc -l <"$work/err")" -ne 1 ]; then
    failed=$((failed + 1)); echo "FAIL: $name said more than one sentence"; cat "$work/err"
  else passed=$((passed + 1)); fi
}
