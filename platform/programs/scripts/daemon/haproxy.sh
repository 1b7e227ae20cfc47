#!/bin/bash
# The host's HAProxy, which spreads mail connections over the nodes.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=haproxy
CONFIGURATION=/etc/haproxy/haproxy.cfg
COMMAND=(/usr/sbin/haproxy -W -db -f "$CONFIGURATION")
RELOAD_SIGNAL=USR2

daemon_prepare() { "${COMMAND[0]}" -c -q -f "$CONFIGURATION"; }

daemon_main "$@"
