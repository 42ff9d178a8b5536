#!/usr/bin/env bash
# scripts/own-network beside a running service of the same user: an
# end-to-end test that fails as it is there passes through it. Where no
# network namespace can be made, it refuses in one sentence and runs nothing
# while the service holds the socket, and runs the test as it is once the
# service is gone.
# Arguments: scripts/own-network, the built ostrel, the built handshake test.
set -euo pipefail
own_network=$1 ostrel=$2 handshake=$3
filter=--gtest_filter=HandshakeTest.VersionOneZeroIsAcceptedWhateverThePatch

if [ "$(id -u)" -eq 0 ]; then
  probe=(unshare --net)
else
  probe=(unshare --user --net --map-current-user)
fi
if ! "${probe[@]}" -- true 2>/dev/null; then
  echo "SKIPPED: no network namespace can be made here"
  exit 77
fi

login=$(id -un 2>/dev/null) || login=unknown
socket="@qx_kz_${login}.sock"
held() { awk -v name="$socket" '$NF == name { h = 1 } END { exit !h }' /proc/net/unix; }
fail() {
  echo "FAILED: $1" >&2
  [ $# -lt 2 ] || cat "$2" >&2
  exit 1
}

work=$(mktemp -d)
service=""
stop_service() {
  [ -n "$service" ] || return 0
  kill "$service" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  service=""
}
trap 'stop_service; rm -rf "$work"' EXIT

held && fail "$socket is held already: run this through ctest, which gives it the socket's lock"
(cd "$work" && exec "$ostrel") >"$work/service.log" 2>&1 &
service=$!
# A minute at most, for a loaded machine and the sanitizers.
for _ in $(seq 600); do
  held && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
held || fail "the service did not take $socket; its log:" "$work/service.log"

# Beside it the test fails as it is: its own service cannot take the socket.
if "$handshake" "$filter" >"$work/plain.out" 2>&1; then
  fail "the test passed beside the service without a namespace of its own" "$work/plain.out"
fi
grep -q "Address already in use" "$work/plain.out" ||
  fail "the test failed beside the service for another reason:" "$work/plain.out"

# Through own-network it passes.
"$own_network" "$handshake" "$filter" >"$work/own.out" 2>&1 ||
  fail "the test failed in a network namespace of its own:" "$work/own.out"
grep -q '^\[  PASSED  \] 1 test' "$work/own.out" ||
  fail "the test did not run in a network namespace of its own:" "$work/own.out"

# With no namespace to be had, own-network says why and runs nothing.
mkdir "$work/stub"
printf '#!/bin/sh\nexit 1\n' >"$work/stub/unshare"
chmod +x "$work/stub/unshare"
status=0
PATH="$work/stub:$PATH" "$own_network" "$handshake" "$filter" \
  >"$work/refused.out" 2>"$work/refused.err" || status=$?
[ "$status" -ne 0 ] || fail "own-network succeeded beside the service without a namespace"
[ ! -s "$work/refused.out" ] || fail "own-network ran the test all the same:" "$work/refused.out"
expected="A running service of user $login holds the socket $socket, and no network namespace of its own can be made here: stop that service first."
[ "$(cat "$work/refused.err")" = "$expected" ] ||
  fail "own-network did not say why in the expected sentence; it said:" "$work/refused.err"

# Once the service is gone, it runs the test as it is.
stop_service
PATH="$work/stub:$PATH" "$own_network" "$handshake" "$filter" >"$work/free.out" 2>&1 ||
  fail "the test failed with the socket free and no namespace:" "$work/free.out"
grep -q '^\[  PASSED  \] 1 test' "$work/free.out" ||
  fail "the test did not run with the socket free and no namespace:" "$work/free.out"
echo "PASSED"
