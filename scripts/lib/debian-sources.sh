# Builds third-party libraries from Debian's source packages into a cached prefix; sourced by
# scripts/build-windows and scripts/release. The sourcing script sets
#   cache_root  the folder that holds the prefixes and their locks
#   key         the prefix's name: a digest of everything the build depends on
#   prefix      "$cache_root/$key"
# and defines say, die and one build_<library> function per library, called with the unpacked
# source tree (or with nothing when no version is given).

# Builds one library unless its stamp is there. The stamp is written last, so an interrupted
# build is done again from the start next time.
dependency() {
    local library=$1 version=${2:-} stamps=$prefix/.stamps
    [[ -f $stamps/$library ]] && return 0
    say "building $library${version:+ $version} into $prefix"
    local started=$SECONDS work=""
    mkdir -p "$stamps"
    rm -rf "$cache_root/.src-$key-$library".*  # left by an interrupted build
    if [[ -n $version ]]; then
        if ! apt-cache showsrc "$library" 2>/dev/null | grep -xF "Version: $version" >/dev/null; then
            die "source package $library $version is no longer offered by apt (apt-cache showsrc $library);" \
                "update the pinned version in $(basename "$0")"
        fi
        work=$(mktemp -d "$cache_root/.src-$key-$library.XXXXXX")
        (cd "$work" && apt-get source -q "$library=$version" >"$work/_source.log" 2>&1) ||
            { tail -20 "$work/_source.log" >&2; die "apt-get source $library=$version failed"; }
        local src
        src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -print -quit)
        [[ -n $src ]] || die "apt-get source $library=$version unpacked nothing"
        "build_$library" "$src"
        rm -rf "$work"
    else
        "build_$library"
    fi
    touch "$stamps/$library"
    say "$library done in $((SECONDS - started)) s"
}

# Turns on the deb-src entries that "apt-get source" needs (Debian 12 keeps its sources in one
# deb822 file). Returns 0 when it changed the file, so the caller runs "apt-get update".
enable_deb_src() {
    local sources_file=/etc/apt/sources.list.d/debian.sources
    if [[ -f $sources_file ]] && ! grep -qE '^Types:.*\bdeb-src\b' "$sources_file"; then
        say "enabling deb-src in $sources_file"
        as_root sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$sources_file"
        return 0
    fi
    return 1
}
