# Debian packages for the scripts, sourced by each script that installs what it uses.
#   ensure_packages WHO PACKAGE...   installs the missing ones (WHO prefixes the messages)
#   as_root COMMAND...               runs a command as root, through sudo when needed
# Cheap when nothing is missing. Stages of scripts/test may install side by side: every apt-get
# of the scripts takes one lock in turn (apt itself makes "apt-get update" fail on a busy lock),
# and waits for the package system's own lock that anything else holds.

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "need root (or sudo) to run: $*" >&2
        exit 1
    fi
}

apt_get() {
    as_root flock /var/lib/apt/zumbra-scripts.lock \
        env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=900 "$@"
}

# Prints the packages of the list that are not installed, one a line.
missing_packages() {
    local -A installed=()
    local name status p
    while read -r name status; do
        [[ $status == installed ]] && installed[$name]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null || true)
    for p in "$@"; do
        [[ -n ${installed[$p]:-} ]] || echo "$p"
    done
}

ensure_packages() {
    local who=$1
    shift
    local missing
    mapfile -t missing < <(missing_packages "$@")
    ((${#missing[@]} > 0)) || return 0
    echo "$who: installing ${missing[*]}"
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
}
