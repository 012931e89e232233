# Sourced by scripts/test.sh: a private session bus, so tests never reach (or
# auto-start) the desktop's own bus.
if command -v dbus-daemon >/dev/null; then
  ql_dbus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  DBUS_SESSION_BUS_ADDRESS=$(echo "$ql_dbus_info" | sed -n 1p)
  export DBUS_SESSION_BUS_ADDRESS
  ql_on_exit "kill $(echo "$ql_dbus_info" | sed -n 2p)"
  echo "services: session bus at $DBUS_SESSION_BUS_ADDRESS"
fi
