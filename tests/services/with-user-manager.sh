#!/bin/sh
# Runs a command beside a private systemd user manager: as root inside a private mount
# namespace, where /run/systemd is replaced by a folder holding an empty "system" folder (the
# sign systemd --user waits for), under its own D-Bus session, with HOME and the XDG folders
# in a temporary folder. /run/systemd/system is never created on the machine itself: package
# installs would then believe systemd runs.
# The command sees TALLOWMERE_USER_MANAGER=1 when the manager answers, and otherwise
# TALLOWMERE_USER_MANAGER_SKIP with the reason, so its tests can skip.
set -u

skip() {
    TALLOWMERE_USER_MANAGER_SKIP=$1
    export TALLOWMERE_USER_MANAGER_SKIP
    shift
    exec "$@"
}

reason=""
for tool in unshare dbus-run-session mount; do
    command -v "$tool" >/dev/null 2>&1 || reason="$tool is not installed"
done
[ -x /lib/systemd/systemd ] || reason="systemd is not installed"
[ -d /run/systemd ] || reason="there is no /run/systemd to mount over"
[ -z "$reason" ] && ! unshare -m true 2>/dev/null && reason="private mount namespaces are not allowed here (needs root)"
[ -n "$reason" ] && skip "$reason" "$@"

T=$(mktemp -d /tmp/tallowmere-user-manager-XXXXXX) || exit 1
export T
trap 'rm -rf "$T"' EXIT

unshare -m --propagation private sh -c '
    set -e
    mkdir -p "$T/run-systemd/system" "$T/home/.config" "$T/home/.local/share" "$T/home/.local/state" "$T/runtime"
    chmod 700 "$T/runtime"
    mount --bind "$T/run-systemd" /run/systemd
    export HOME="$T/home" XDG_RUNTIME_DIR="$T/runtime" XDG_CONFIG_HOME="$T/home/.config"
    export XDG_DATA_HOME="$T/home/.local/share" XDG_STATE_HOME="$T/home/.local/state"
    unset XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS
    exec dbus-run-session -- sh -c "
        /lib/systemd/systemd --user >\"\$T/user-manager.log\" 2>&1 &
        manager=\$!
        # The manager is reachable once its private socket exists; then wait for start-up.
        tries=0
        while [ ! -S \"\$XDG_RUNTIME_DIR/systemd/private\" ] && [ \$tries -lt 300 ]; do
            sleep 0.1; tries=\$((tries + 1))
        done
        timeout 30 systemctl --user is-system-running --wait >/dev/null 2>&1
        if systemctl --user show --property=Version >/dev/null 2>&1; then
            TALLOWMERE_USER_MANAGER=1 \"\$@\"
        else
            TALLOWMERE_USER_MANAGER_SKIP=\"the systemd user manager did not start\" \"\$@\"
        fi
        status=\$?
        kill \$manager 2>/dev/null
        wait \$manager 2>/dev/null
        [ \$status -eq 0 ] || cat \"\$T/user-manager.log\" >&2
        exit \$status
    " sh "$@"
' sh "$@"
