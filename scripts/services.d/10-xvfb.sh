# Sourced by scripts/test.sh: a private X server for window, idle-time and
# screenshot tests. Exports DISPLAY unless one is already set by the caller.
# -noreset: by default the server resets whenever its last client leaves, and a
# client that connects during the reset is turned away ("Can't open display").
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { ql_display=":$n"; break; }
  done
  Xvfb "$ql_display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$QL_SERVICES_DIR/xvfb.log" 2>&1 &
  ql_xvfb_pid=$!
  ql_on_exit "kill $ql_xvfb_pid"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${ql_display#:}" ] && break; sleep 0.1; done
  export DISPLAY="$ql_display"
  echo "services: Xvfb on $DISPLAY"
fi
