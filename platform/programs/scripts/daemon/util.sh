# What every daemon script does. A script sources this file, describes its daemon, and ends with
# `daemon_main "$@"`:
#
#   source "${BASH_SOURCE[0]%/*}/util.sh"
#   NAME=example
#   COMMAND=(/usr/sbin/exampled --foreground)
#   PORT=4711
#   daemon_main "$@"
#
# A daemon that opens a port to the other nodes has it in the cluster's table, and its script takes
# the number from there (`PORT=$(cluster_port) || exit`), so that the table is the one place where
# the scripts know it from.
#
# The verbs are start, stop, restart, reload and status. Each returns when its work is done, with 0
# if the daemon is then in the state asked for, so starting twice or stopping twice is no failure.
# reload leaves a stopped daemon stopped. status is 0 if the daemon runs and 3 if not, and is the
# only verb that needs no root. A daemon that the host lacks can only be stopped.

set -u
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin

readonly PACKAGE_USER=Orvexa-Server
readonly PACKAGE_DIR=/var/packages/Orvexa-Server
readonly TARGET_DIR=$PACKAGE_DIR/target
readonly SPOOL_DIR=/var/spool/@Orvexa-Server
readonly REDIS_CONF=$SPOOL_DIR/cluster/redis.conf
readonly BACKEND_UTILITY=$TARGET_DIR/usr/bin/zarv-orvexa-server-go-utils
# Root's own, because root sends signals to the processes that are named in it.
readonly RUN_DIR=/run/orvexa_daemons
# The ports that the cluster's daemons open to the other nodes, with those daemons.
readonly CLUSTER_PORTS=$TARGET_DIR/scripts/cluster_ports

# What a script may set or define anew.
NAME=                # names the daemon in messages, and its files in RUN_DIR; the script's own
                     # name without ".sh", by which firewall.sh finds its lock
COMMAND=()           # runs the daemon in the foreground; begins with the program's full path
RUN_AS=root          # the account that COMMAND is started as
UMASK=022            # the umask that it is started with
PORT=                # a TCP port of 127.0.0.1 that the daemon listens on
RELOAD_SIGNAL=       # has it read its configuration again; without one, reload restarts it
STOP_SIGNAL=TERM     # asks it to end
PATIENCE_SECONDS=30  # for it to become ready, and to end

# Runs just before the daemon is started. A failure stops the start.
daemon_prepare() { :; }

# Succeeds once the daemon, whose process is `pid`, can be used.
daemon_ready() { [[ -z $PORT ]] || port_answers; }

die() {
  echo "${0##*/}: $*" >&2
  exit 1
}

need_root() {
  ((EUID == 0)) || die "must be run as root"
}

# await COMMAND...
# Repeats a command until it succeeds. Fails when the patience has run out.
await() {
  local deadline=$((SECONDS + PATIENCE_SECONDS)) pause=2
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep "${pause}e-3"
    ((pause > 50)) || ((pause += 2))
  done
}

# copy_small_file PATH LIMIT COPY
# How a root script reads a file that another account owns: it copies PATH to COPY, a file of its
# own that only root can read, if PATH is a regular file of at most LIMIT bytes, and then works on
# the copy, which nobody else can change. The file is opened without blocking and without following
# a link, so that a pipe or a device in its place cannot hold the script, and through its lock every
# other verb, up. Fails, and says why unless the file is simply absent, otherwise.
copy_small_file() {
  local path=$1 limit=$2 copy=$3
  rm -f -- "$copy"
  [[ -e $path || -L $path ]] || return 1
  if [[ -f $path && ! -L $path ]] &&
    (umask 077 && exec dd if="$path" of="$copy" iflag=nonblock,nofollow bs=$((limit + 1)) count=1 \
      status=none) 2>/dev/null && (($(stat -c %s -- "$copy") <= limit)); then
    return 0
  fi
  rm -f -- "$copy"
  echo "${0##*/}: $path is not a regular file of at most $limit bytes, and is not read" >&2
  return 1
}

port_answers() {
  { : <>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null
}

# Sets `born` to the time at which process $1 began. Fails if it has ended.
read_birth() {
  local stat fields
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  fields=(${stat##*) })
  born=${fields[19]}
  # The first thread may be gone while others still hold the daemon's files and ports.
  [[ ${fields[0]} != Z ]] || ((fields[17] > 1))
}

# Sets `pid`. A process id is used again after a crash; together with the time of birth it is not.
daemon_running() {
  local recorded born
  { read -r pid recorded <"$RUN_DIR/$NAME.pid"; } 2>/dev/null &&
    read_birth "$pid" && [[ $born == "$recorded" ]]
}

daemon_gone() { ! daemon_running; }
daemon_ready_or_gone() { daemon_gone || daemon_ready; }

# Sets PORT_DAEMONS, each port of the cluster's table to its daemon's script (below scripts/),
# PORT_USERS, each port to who on the node may connect: "all", "package" for root and the package
# user, or "root", and PORT_ANSWERERS, each port to who may answer on it: "root", or "package". Fails
# on a table that it cannot read whole.
read_cluster_ports() {
  local port daemon who answerer rest
  declare -gA PORT_DAEMONS=() PORT_USERS=() PORT_ANSWERERS=()
  {
    while read -r port daemon who answerer rest; do
      [[ -n $port && $port != '#'* ]] || continue
      if ! [[ $port =~ ^[1-9][0-9]{0,4}$ && -n $daemon && $who == @(all|package|root) &&
        $answerer == @(root|package) && -z $rest ]]; then
        echo "${0##*/}: $CLUSTER_PORTS: not \"PORT DAEMON all|package|root root|package\":" \
          "$port $daemon $who $answerer $rest" >&2
        return 1
      fi
      PORT_DAEMONS[$port]=$daemon
      PORT_USERS[$port]=$who
      PORT_ANSWERERS[$port]=$answerer
    done
  } <"$CLUSTER_PORTS" || return
  ((${#PORT_DAEMONS[@]} > 0)) || { echo "${0##*/}: $CLUSTER_PORTS lists no port" >&2; return 1; }
}

# Sets OWN_PORTS to the ports that the cluster's table gives this script: none for a daemon that
# opens no port to the other nodes. Fails on a table that it cannot read whole.
read_own_cluster_ports() {
  local self port
  OWN_PORTS=()
  read_cluster_ports && self=$(realpath -e -- "$0") || return
  for port in "${!PORT_DAEMONS[@]}"; do
    [[ $(realpath -m -- "$TARGET_DIR/scripts/${PORT_DAEMONS[$port]}") != "$self" ]] ||
      OWN_PORTS+=("$port")
  done
}

# Prints the port of this script's row of the cluster's table. Fails, and says why, unless the table
# has exactly one such row.
cluster_port() {
  local -a OWN_PORTS
  read_own_cluster_ports || return
  case ${#OWN_PORTS[@]} in
    1) echo "${OWN_PORTS[0]}" ;;
    0) echo "${0##*/}: $CLUSTER_PORTS has no port for this script" >&2 && return 1 ;;
    *) echo "${0##*/}: $CLUSTER_PORTS has more than one port for this script" >&2 && return 1 ;;
  esac
}

# A daemon of the cluster's table must not listen before the firewall keeps strangers off its port.
close_cluster_ports() {
  local -a OWN_PORTS
  read_own_cluster_ports || return
  ((${#OWN_PORTS[@]} == 0)) || "$TARGET_DIR/scripts/firewall.sh" close
}

need_program() {
  [[ -x ${COMMAND[0]} ]] || die "$NAME is not installed on this host: no ${COMMAND[0]}"
}

daemon_start() {
  need_program
  daemon_running && return
  # Otherwise the stranger's answer would pass for ours.
  [[ -n $PORT ]] && port_answers && die "cannot start $NAME: port $PORT is in use"
  daemon_prepare || die "cannot prepare the start of $NAME"
  close_cluster_ports || die "cannot close the cluster's ports before $NAME starts"

  local output=$RUN_DIR/$NAME.out switch=() born
  [[ $RUN_AS == root ]] || switch=(setpriv --reuid="$RUN_AS" --regid="$RUN_AS" --init-groups --)
  # A daemon may quote its configuration, passwords included.
  (umask 077 && : >"$output")
  (cd / && umask "$UMASK" && exec setsid "${switch[@]}" "${COMMAND[@]}") </dev/null >>"$output" 2>&1 9>&- &
  pid=$!
  disown
  if read_birth "$pid" && ! echo "$pid $born" >"$RUN_DIR/$NAME.pid"; then
    kill "$pid"
    die "cannot record the process of $NAME"
  fi

  await daemon_ready_or_gone && daemon_running && return
  daemon_stop
  die "$NAME did not start; see $output"
}

daemon_stop() {
  local signal
  for signal in "$STOP_SIGNAL" KILL; do
    daemon_running || break
    kill -s "$signal" "$pid" 2>/dev/null
    await daemon_gone
  done
  daemon_gone || die "$NAME does not end"
  [[ ! -e $RUN_DIR/$NAME.pid ]] || rm "$RUN_DIR/$NAME.pid"
}

daemon_restart() {
  need_program
  daemon_stop && daemon_start
}

daemon_reload() {
  need_program
  daemon_running || return 0
  if [[ -n $RELOAD_SIGNAL ]]; then kill -s "$RELOAD_SIGNAL" "$pid"; else daemon_restart; fi
}

daemon_main() {
  local pid
  case ${1:-} in
    status)
      daemon_running && exit 0
      need_program
      exit 3
      ;;
    stop) [[ -e $RUN_DIR/$NAME.pid ]] || exit 0 ;;
    start | restart | reload) ;;
    *)
      echo "usage: $0 start|stop|restart|reload|status" >&2
      exit 2
      ;;
  esac

  need_root
  [[ -d $RUN_DIR ]] || mkdir -p "$RUN_DIR"
  # One verb at a time, or two starts would each find the daemon stopped. Whoever can open the lock
  # can hold it, so only root can.
  umask 077
  exec 9>>"$RUN_DIR/$NAME.lock" && flock 9 || die "cannot lock $RUN_DIR/$NAME.lock"
  umask 022
  "daemon_$1"
}
