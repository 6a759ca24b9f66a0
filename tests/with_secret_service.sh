#!/bin/sh
# Runs a test program with a Secret Service of its own: a private session bus with gnome-keyring's
# secrets component, unlocked, in a temporary home that is removed afterwards. With --none first,
# the session bus address leads nowhere, as on a machine without a desktop.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The store is chosen by the desktop the session names; a plain session has none.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
    GNOME_DESKTOP_SESSION_ID QTKEYCHAIN_BACKEND
if [ "${1:-}" = "--none" ]; then
    shift
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$@"
    exit
fi
status=0
dbus-run-session -- sh -eu -c '
    printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    status=0
    "$@" || status=$?
    # The daemon outlives the bus now and then: end the one this session started.
    pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
        awk "{ print \$2 }")
    kill "$pid"
    exit "$status"
' sh "$@" || status=$?
exit "$status"
