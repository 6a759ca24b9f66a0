#!/bin/sh
# Runs a test program with a Secret Service of its own: a private session bus with gnome-keyring's
# secrets component, unlocked, in a temporary home that is removed afterwards. With --none first,
# the session bus address leads nowhere, as on a machine without a desktop.
# Exits with 77 (the test is skipped, and says why) when this machine cannot give the test its
# own Secret Service: dbus or gnome-keyring missing, or the daemon not starting.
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
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps installs dbus and" \
            "gnome-keyring), so there is no Secret Service to test the key's store with" >&2
        exit 77
    fi
done
status=0
dbus-run-session -- sh -eu -c '
    if ! printf test | gnome-keyring-daemon --unlock --components=secrets \
        >/dev/null 2>"$HOME/daemon.log"; then
        echo "SKIPPED: gnome-keyring-daemon did not start on the private session bus:" >&2
        cat "$HOME/daemon.log" >&2
        exit 77
    fi
    status=0
    "$@" || status=$?
    # The daemon outlives the bus now and then: end the one this session started.
    pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
        awk "{ print \$2 }")
    if [ -n "$pid" ]; then kill "$pid" || true; fi
    exit "$status"
' sh "$@" || status=$?
exit "$status"
