# Sourced by scripts/test.sh: a private PulseAudio daemon with one null sink at 48 kHz,
# float32, stereo, so sound plays to a real server that tests can record from (parec on
# the sink's monitor). Exports PULSE_SERVER and a private XDG_RUNTIME_DIR. Tests that
# kill a server start a daemon of their own instead of this shared one.
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  ql_pulse_dir="$QL_SERVICES_DIR/pulse"
  mkdir -p "$ql_pulse_dir/home"
  chmod 700 "$ql_pulse_dir"
  XDG_RUNTIME_DIR="$ql_pulse_dir" HOME="$ql_pulse_dir/home" pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=stderr --log-level=error \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$ql_pulse_dir/native" \
    --load="module-null-sink sink_name=quietlume_null rate=48000 format=float32le channels=2" \
    >"$QL_SERVICES_DIR/pulse.log" 2>&1 &
  ql_pulse_pid=$!
  ql_on_exit "kill $ql_pulse_pid"
  export PULSE_SERVER="unix:$ql_pulse_dir/native"
  export XDG_RUNTIME_DIR="$ql_pulse_dir"
  for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if pactl info >/dev/null 2>&1; then
    echo "services: PulseAudio at $PULSE_SERVER"
  else
    echo "services: PulseAudio did not start (see $QL_SERVICES_DIR/pulse.log)"
  fi
fi
