#!/bin/bash
# Drives the daemons that make a node part of the cluster: the backend, the file buffer and the
# event dispatcher.

source "${BASH_SOURCE[0]%/*}/daemon/util.sh"

usage() {
  cat >&2 <<END
usage: $0 VERB
  start | stop
  status                            0 if the backend takes writes from this node; needs no root
  watch_restart [--no_restore]      restart all three; with the option, the node keeps its own
                                    mapping table instead of taking the backend's
  backend_restart                   restart the backend alone
  generate_certificate              give the node a new key and certificate
  create_orvexa_share_env PATH      create the package's share, a directory on a volume
END
  exit 2
}

readonly DAEMONS=$TARGET_DIR/scripts/cluster

# The package user owns the directories that are written below, and so could plant links in them.
as_package_user() {
  setpriv --reuid="$PACKAGE_USER" --regid="$PACKAGE_USER" --clear-groups -- "$@"
}

need_cluster() {
  [[ -e $REDIS_CONF ]] || die "this node is not set up for a cluster"
}

# A replica gets its keys from the master, and has to start even while that is away.
seed_store() {
  local conf=$RUN_DIR/cluster-conf.copy status=0
  # The package user's file. backend.sh, which has just started, has made RUN_DIR.
  copy_small_file "$REDIS_CONF" 1048576 "$conf" || return
  grep -qE '^(slaveof|replicaof) ' "$conf" ||
    as_package_user "$TARGET_DIR/sbin/tarnwell-seed-store" || status=1
  rm -f "$conf"
  return $status
}

# start [DISPATCHER_ARGUMENT]
start() {
  local status=0
  "$DAEMONS/file_buffer.sh" start &
  "$DAEMONS/backend.sh" start && seed_store && "$DAEMONS/dispatcher.sh" start "$@" || status=1
  wait $! || status=1
  return $status
}

stop() {
  local daemon status=0
  for daemon in dispatcher file_buffer backend; do
    "$DAEMONS/$daemon.sh" stop || status=1
  done
  return $status
}

# The key and certificate go to internal-ssl/. internal-ca-ssl/ holds the certificates that the node
# trusts, by node id, and begins with its own.
generate_certificate() {
  as_package_user bash -euc '
    cd "$1"
    if ! [[ $(<mailconf.d/local_id_file) =~ \"id\"\ *:\ *\"([^\"/\\]+)\" ]]; then
      echo "$0: this node has no id" >&2
      exit 1
    fi
    id=${BASH_REMATCH[1]}
    mkdir -p internal-ssl internal-ca-ssl
    cd internal-ssl
    trap "rm -f node.key.new node.crt.new" ERR
    said=$(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days 3650 \
      -subj "/CN=$id" -keyout node.key.new -out node.crt.new 2>&1) || { echo "$said" >&2; false; }
    cp node.crt.new "../internal-ca-ssl/$id.crt"
    mv node.key.new node.key
    mv node.crt.new node.crt' "${0##*/}" "$PACKAGE_DIR/etc"
}

# A directory that exists keeps its owner: the argument must not hand other people's files over.
create_share() {
  [[ $1 =~ ^/volume[0-9]+/[^/.][^/]*$ ]] || die "not a directory at the top of a volume: $1"
  [[ ! -L $1 && -d $1 ]] || { mkdir "$1" && chown --no-dereference "$PACKAGE_USER:" "$1"; }
}

[[ $* == status ]] && exec "$BACKEND_UTILITY" health

need_root
case ${1:-}:$# in
  start:1) need_cluster && start ;;
  stop:1) stop ;;
  watch_restart:[12])
    [[ ${2:---no_restore} == --no_restore ]] || usage
    need_cluster && stop && start "${@:2}"
    ;;
  backend_restart:1) need_cluster && "$DAEMONS/backend.sh" restart ;;
  generate_certificate:1) generate_certificate ;;
  create_orvexa_share_env:2) create_share "$2" ;;
  *) usage ;;
esac
