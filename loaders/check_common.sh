# Sourced by the desktop loaders' check.sh: what each needs before it runs
# its program. Expects root, build, and a name for messages (who).

# Installs the Debian packages that are missing (as root).
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
  fi
}

# Configures and builds the project for an install under /usr, printing the
# log only when a step fails.
build_for_usr() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCX_WERROR=ON -DPCX_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j 6 > "$build.build.log" 2>&1 || { tail -40 "$build.build.log"; exit 1; }
}

# Sets corpus to the shared corpus (PCX_CORPUS) or, without it, to files
# made from the samples under the names the checks take from it.
choose_corpus() {
  corpus=${PCX_CORPUS:-$root/../shared/corpus}
  if [ ! -d "$corpus" ]; then
    echo "$who: no corpus (PCX_CORPUS); files made from samples/ stand in"
    corpus=$build/stand-in-corpus
    rm -rf "$corpus"
    "$root/loaders/stand_in_corpus.sh" "$corpus" "$build/bin/pcx"
  fi
  corpus=$(cd "$corpus" && pwd)
}

# Runs a bash script (its text, with the further arguments as $1, $2, ...)
# with the build installed under /usr in a scratch root: an overlay on /usr
# in a mount namespace of its own, gone when it ends.
in_scratch_usr() {
  local script=$1
  shift
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir "$scratch/upper" "$scratch/work"
  unshare -m bash -c '
    set -e
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/upper,workdir=$1/work" /usr
    cmake --install "$2" > /dev/null
    script=$3
    shift 3
    bash -c "set -e; $script" check "$@"
  ' check "$scratch" "$build" "$script" "$@"
}
