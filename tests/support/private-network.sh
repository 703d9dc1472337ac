#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up: nothing beyond this
# machine can be reached, and the ports bound inside (the local test services') are the command's
# alone. Making the namespace needs root, as in CI; the test build checks once whether it can.
# Usage: private-network.sh COMMAND...
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' private-network "$@"
