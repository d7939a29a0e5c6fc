# Shared by scripts/setup-windows and the Windows build and test scripts.
# Expects CACHE, WIN and SYSROOT to be set.

source "$(dirname "${BASH_SOURCE[0]}")/../mirror.sh"

# Runs a command inside the Debian 13 root, in a mount namespace of its own
# (every mount goes away with the command). The folders named in
# QUENVALE_WIN_BINDS (colon-separated) are bound at the same paths inside, so
# paths mean the same thing in and out.
in_root() {
    local binds="${QUENVALE_WIN_BINDS:-}"
    unshare -m --propagation private env SYSROOT="$SYSROOT" BINDS="$binds" sh -c '
        set -e
        mount -t proc proc "$SYSROOT/proc"
        mount --rbind /dev "$SYSROOT/dev"
        mount -t tmpfs tmpfs "$SYSROOT/tmp"
        IFS=:
        for d in $BINDS; do
            [ -n "$d" ] && [ -e "$d" ] || continue
            mkdir -p "$SYSROOT$d"
            mount --bind "$d" "$SYSROOT$d"
        done
        unset IFS
        exec chroot "$SYSROOT" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 "$@"
    ' in_root "$@"
}

# The slow parts of the toolchain. scripts/build-windows runs setup-windows
# itself first, which adds any quick step still missing (GoogleTest), so a
# toolchain prepared before such a step joined still counts as ready.
windows_toolchain_ready() {
    [ -f "$SYSROOT/.quenvale-ready" ] && [ -f "$SYSROOT/opt/quenvale-mingw/.quenvale-ready" ] \
        && [ -f "$SYSROOT/opt/juce8/.quenvale-ready" ]
}
