# Sourced by the scripts that install packages: apt-get that waits while another apt or
# dpkg holds its lock (a fresh desktop's unattended upgrades, a second terminal) rather
# than failing at once. SUDO is "" or "sudo"; AMBREL_APT_WAIT the longest wait in seconds.
AMBREL_APT_WAIT=${AMBREL_APT_WAIT:-600}

# apt-get install and the like: dpkg's locks are waited for by apt itself.
apt_get() {
  DEBIAN_FRONTEND=noninteractive ${SUDO:-} apt-get -o DPkg::Lock::Timeout="$AMBREL_APT_WAIT" "$@"
}

# apt-get update: its package lists' lock is not covered by DPkg::Lock::Timeout, so it is
# tried again every 5 seconds while another process holds that lock.
apt_update() {
  local waited=0 out
  while :; do
    if out=$(apt_get update -q 2>&1); then
      printf '%s\n' "$out"
      return 0
    fi
    if ! printf '%s\n' "$out" | grep -q 'Could not get lock' || [ "$waited" -ge "$AMBREL_APT_WAIT" ]; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "Another package manager holds the package lists; waiting (up to $AMBREL_APT_WAIT s)..."
    sleep 5
    waited=$((waited + 5))
  done
}
