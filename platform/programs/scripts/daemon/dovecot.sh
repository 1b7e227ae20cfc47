#!/bin/bash
# The IMAP server, under the package's own configuration.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=dovecot
COMMAND=(/usr/sbin/dovecot -F -c "$TARGET_DIR/share/dovecot/dovecot.conf")
PORT=143
RELOAD_SIGNAL=HUP
daemon_main "$@" || exit

# A scheduled import outlasts a reboot, but the scheduler that waits for it does not. This is the
# first moment at which an import could deliver.
if [[ $1 == @(start|restart) ]]; then
  setsid --fork /usr/zarv/sbin/zarvscheduler </dev/null &>/dev/null 9>&-
fi
