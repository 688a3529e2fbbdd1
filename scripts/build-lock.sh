# Sourced by the scripts that build: one build at a time in a build folder. Two builds in one
# folder (scripts/run started while scripts/test builds) would write the same files at once; the
# second waits for the first, and says so.
#   build_lock <build folder>   takes the lock (waits while another build holds it)
#   build_unlock                gives it back (leaving the script gives it back as well)
build_lock() {
  mkdir -p "$1"
  exec 9>"$1/.corvane-build.lock"
  if ! flock -n 9; then
    echo "$(basename "$0"): another build is running in $1; waiting for it to end" >&2
    flock 9
  fi
}
build_unlock() {
  flock -u 9 2>/dev/null || true
  exec 9>&-
}
