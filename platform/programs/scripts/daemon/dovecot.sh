#!/bin/bash
# The IMAP server, under the package's own configuration.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=dovecot
COMMAND=(/usr/sbin/dovecot -F -c "$TARGET_DIR/share/dovecot/dovecot.conf")
PORT=143
RELOAD_SIGNAL=HUP

# Lets the other nodes fetch mail from this one; see mailSync.py. They prove themselves by a secret
# that follows from the backend's password, so a cluster without one cannot do this. The package user
# can read that password, so the secret alone would open every account's mail to it and to whoever
# it gave the password: the cluster's table of ports lets only root, on any node, reach this port.
daemon_prepare() {
  local resync=$RUN_DIR/dovecot-resync.conf settings=$RUN_DIR/dovecot-backend.conf secret port
  local status=0
  rm -f "$resync"
  # The package user's file.
  copy_small_file "$PACKAGE_DIR/etc/backend.conf" 65536 "$settings" || return 0
  if grep -qs '"password":"[^"]' "$settings"; then
    port=$(cluster_port) && secret=$(sha256sum <"$settings") &&
      install -m 600 /dev/stdin "$resync" <<END
doveadm_password = ${secret%% *}
doveadm_allowed_commands = dsync-server
service doveadm {
  inet_listener {
    address = *
    port = $port
  }
}
END
    status=$?
  fi
  rm -f "$settings"
  return $status
}

daemon_main "$@" || exit

# A scheduled import outlasts a reboot, but the scheduler that waits for it does not. This is the
# first moment at which an import could deliver.
if [[ $1 == @(start|restart) ]]; then
  setsid --fork /usr/zarv/sbin/zarvscheduler </dev/null &>/dev/null 9>&-
fi
