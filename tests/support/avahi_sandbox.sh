#!/usr/bin/env bash
# Runs a command next to a private avahi-daemon: a new network namespace (loopback and a veth pair,
# multicast on) and mount namespace (private /run), a system bus of its own and the daemon on it.
# Everything is started here and torn down here; the machine's own namespaces are never touched.
#
# Usage: avahi_sandbox.sh [--no-avahi] -- COMMAND [ARGS...]
#   --no-avahi  start the bus only, so clients see no daemon.
# The command runs inside the namespaces with DBUS_SYSTEM_BUS_ADDRESS set, NORVANE_AVAHI_SANDBOX
# ("running" or "no-daemon"), and the daemon's address and host name in NORVANE_SANDBOX_ADDRESS and
# NORVANE_SANDBOX_HOST_NAME, the daemon's configuration file in NORVANE_SANDBOX_AVAHI_CONF; its exit
# status is returned.
set -euo pipefail

with_avahi=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-avahi) with_avahi=0; shift ;;
    --) shift; break ;;
    --inside) inside=1; shift ;;
    *) echo "avahi_sandbox: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: avahi_sandbox.sh [--no-avahi] -- COMMAND [ARGS...]" >&2; exit 2; }

if [ "${inside:-0}" != 1 ]; then
  # Namespaces, mounts and the daemons need root (CI has it); elsewhere the run is skipped.
  if [ "$(id -u)" -ne 0 ]; then echo "avahi_sandbox: needs root, skipped" >&2; exit 77; fi
  for tool in unshare ip setpriv dbus-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "avahi_sandbox: $tool is missing (scripts/install-deps)" >&2; exit 1; }
  done
  if [ "$with_avahi" = 1 ] && ! command -v avahi-daemon >/dev/null; then
    echo "avahi_sandbox: avahi-daemon is missing (scripts/install-deps)" >&2; exit 1
  fi
  opts=(--inside)
  [ "$with_avahi" = 1 ] || opts+=(--no-avahi)
  exec unshare --net --mount --propagation private -- "$0" "${opts[@]}" -- "$@"
fi

# From here on we are inside the new namespaces.
work=$(mktemp -d /tmp/norvane-avahi.XXXXXX)
pids=()
cleanup() {
  local pid
  # A daemon the command restarted itself is found through the pid file in the private /run.
  if [ "$with_avahi" = 1 ]; then avahi-daemon --kill 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip link set lo up
ip link set lo multicast on
# mDNS runs on one end of a veth pair with a documentation address, so lookups give a usable
# (non-loopback) IPv4 address and an IPv6 link-local one without duplicate-address delay.
ip link add nvbonjour0 type veth peer name nvbonjour1
sysctl -qw net.ipv6.conf.nvbonjour0.accept_dad=0 2>/dev/null || true
ip addr add 192.0.2.1/24 dev nvbonjour0
ip link set nvbonjour0 up
ip link set nvbonjour1 up
export NORVANE_SANDBOX_ADDRESS=192.0.2.1 NORVANE_SANDBOX_HOST_NAME=norvane-sandbox.local
# The daemon's pid file and socket have fixed paths under /run: give it a /run of its own.
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/avahi-daemon /run/dbus

cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
# Each daemon is sent SIGTERM should this script die without its clean-up (killed at a time limit),
# and none holds the runner's output open.
setpriv --pdeathsig TERM -- dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --nosyslog \
  >"$work/bus.log" 2>&1 &
pids+=($!)

wait_for() {  # wait_for SECONDS COMMAND...: polls every 50 ms
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
wait_for 10 dbus-send --system --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId \
  || { echo "avahi_sandbox: the bus did not start" >&2; exit 1; }

if [ "$with_avahi" = 1 ]; then
  cat > "$work/avahi-daemon.conf" <<CONF
[server]
host-name=norvane-sandbox
use-ipv4=yes
use-ipv6=yes
allow-interfaces=nvbonjour0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
  export NORVANE_SANDBOX_AVAHI_CONF="$work/avahi-daemon.conf"
  setpriv --pdeathsig TERM -- avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title \
    -f "$work/avahi-daemon.conf" >"$work/avahi.log" 2>&1 &
  pids+=($!)
  running() {
    dbus-send --system --dest=org.freedesktop.Avahi --print-reply / org.freedesktop.Avahi.Server.GetState \
      | grep -q 'int32 2'
  }
  wait_for 15 running || { echo "avahi_sandbox: avahi-daemon did not reach the running state" >&2; cat "$work/avahi.log" >&2; exit 1; }
fi

if [ "$with_avahi" = 1 ]; then export NORVANE_AVAHI_SANDBOX=running; else export NORVANE_AVAHI_SANDBOX=no-daemon; fi
set +e
# The command too ends should this script be killed. It runs in the background so that a SIGTERM
# to this script (a runner stopping it) is handled at once, not once the command has ended.
setpriv --pdeathsig TERM -- "$@" &
command_pid=$!
wait "$command_pid"
status=$?
set -e
exit "$status"
