#!/bin/bash
# The host's Postfix, under the configuration in /etc/postfix.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=postfix
COMMAND=(/usr/lib/postfix/sbin/master)
RELOAD_SIGNAL=HUP

# Also creates the queue directories that are missing.
daemon_prepare() { postfix check; }

# Its ports are the administrator's choice. It starts the queue manager once it has bound them all.
daemon_ready() { pgrep --parent "$pid" >/dev/null; }

daemon_main "$@"
