#!/bin/bash
# Runs secret_store_tests in each session it needs:
#   no-bus       DBUS_SESSION_BUS_ADDRESS unset
#   silent-bus   a bus address whose socket never answers (the test makes it)
#   no-service   a private bus (dbus-run-session) with no secret service running
#   keyring      the same bus with gnome-keyring-daemon, unlocked, its keyrings in a temporary HOME
# Exits 77 (skipped) when dbus-run-session or gnome-keyring-daemon is missing.
# Usage: run-secret-store-tests.sh TEST_BINARY
set -u

if [ "${1:-}" = "--inside-bus" ]; then
    binary=$2
    DORIVA_SECRET_STORE_TEST=no-service "$binary" --gtest_filter='SecretStore.BusWithoutSecretService*' || exit 1

    # The daemon reads the login keyring's password on stdin; --foreground keeps its pid ours,
    # so that it is stopped at the end whatever happens.
    printf '%s' 'doriva-test-keyring' |
        gnome-keyring-daemon --unlock --components=secrets --foreground >"$DORIVA_SECRETS_WORK/keyring.log" 2>&1 &
    keyring=$!
    trap 'kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null' EXIT
    DORIVA_SECRET_STORE_TEST=keyring "$binary" --gtest_filter='SecretStore.Keyring*'
    status=$?
    if [ $status -ne 0 ]; then
        echo "--- gnome-keyring-daemon said:"
        cat "$DORIVA_SECRETS_WORK/keyring.log"
    fi
    exit $status
fi

binary=${1:?usage: run-secret-store-tests.sh TEST_BINARY}
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d /tmp/doriva-secrets-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
# Everything the keyring daemon writes goes under $work; nothing of the desktop's session leaks in.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime DORIVA_SECRETS_WORK=$work
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY

env -u DBUS_SESSION_BUS_ADDRESS DORIVA_SECRET_STORE_TEST=no-bus "$binary" --gtest_filter='SecretStore.NoBus*' || exit 1
env -u DBUS_SESSION_BUS_ADDRESS DORIVA_SECRET_STORE_TEST=silent-bus "$binary" \
    --gtest_filter='SecretStore.SilentBus*' || exit 1
dbus-run-session -- "$0" --inside-bus "$binary"
