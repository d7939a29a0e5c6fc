# Sourced by scripts/setup and scripts/windows/lib.sh.

# The machine's own Debian mirror, read from its apt sources (deb822 or one-line form).
system_mirror() {
    local uri=""
    if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
        uri="$(awk '/^URIs:/ {print $2; exit}' $(grep -l -E '^Suites:.*\b(bookworm|trixie|stable)\b' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1) 2>/dev/null || true)"
        case "$uri" in *security*) uri="";; esac
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri="$(awk '$1=="deb" && $0 !~ /security/ {for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)"
    fi
    printf '%s' "$uri"
}
