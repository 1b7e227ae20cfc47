#!/bin/bash
# The event dispatcher. Arguments after the verb are passed on to it.

source "${BASH_SOURCE[0]%/*}/../daemon/util.sh"
NAME=dispatcher
COMMAND=("$TARGET_DIR/sbin/tarnwell-dispatcher" "${@:2}")
daemon_main "$@"
