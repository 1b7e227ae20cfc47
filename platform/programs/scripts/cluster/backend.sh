#!/bin/bash
# The node's Redis, which holds the cluster's backend.

source "${BASH_SOURCE[0]%/*}/../daemon/util.sh"
NAME=backend
COMMAND=(/usr/bin/redis-server "$REDIS_CONF")
RUN_AS=$PACKAGE_USER
# Redis writes its configuration anew when it becomes the master, password included.
UMASK=077
PORT=$(cluster_port) || exit

# Sets `info` to what the server says of itself. The password is quoted in the configuration just as
# a command takes it.
ask_server() {
  local directive rest conf=$RUN_DIR/$NAME-conf.copy status
  # Redis, as the package user, writes the file.
  copy_small_file "$REDIS_CONF" 1048576 "$conf" || return
  {
    while read -r directive rest; do
      [[ $directive != requirepass ]] || printf 'AUTH %s\r\n' "$rest" >&3
    done <"$conf"
    printf 'INFO persistence replication\r\nQUIT\r\n' >&3
    info=$(timeout 5 cat <&3)
  } 2>/dev/null 3<>"/dev/tcp/127.0.0.1/$PORT"
  status=$?
  rm -f "$conf"
  return $status
}

# A replica that was made master before it had the data would empty the cluster, so it is waited for
# unless its master is away.
daemon_ready() {
  local info
  port_answers && ask_server && [[ $info == *$'\n'loading:0* ]] || return
  [[ $info == *@(role:master|master_link_status:up)* ]] || ! "$BACKEND_UTILITY" health 2>/dev/null
}

daemon_main "$@"
