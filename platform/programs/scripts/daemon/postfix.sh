#!/bin/bash
# The host's Postfix, under the configuration in /etc/postfix.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=postfix
COMMAND=(/usr/lib/postfix/sbin/master)
RELOAD_SIGNAL=HUP

# Also creates the queue directories that are missing.
daemon_prepare() { postfix check; }

# Its ports are the administrator's choice, so ask what Postfix's own tools use.
daemon_ready() {
  [[ $(</var/spool/postfix/pid/master.pid) == *( )"$pid" ]] && postqueue -j >/dev/null
} 2>/dev/null

daemon_main "$@"
