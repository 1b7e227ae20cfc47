#!/bin/bash
# firewall.sh start "ADDRESS ..."   lets the cluster's ports answer only to these addresses and to
#                                   the node itself, in place of any earlier list
# firewall.sh stop                  withdraws the list. The rules go too, unless a daemon of the
#                                   cluster's ports runs: then they answer to the node alone
# firewall.sh close                 where there are no rules yet, makes them answer to the node
#                                   alone; a daemon of the cluster's ports asks this as it starts
#
# Every verb also lays, in place of any earlier ones, the rules of who may answer on these ports and
# who on the node may connect to them, and none lifts them: they stand whether or not the node is a
# member, and while a daemon is down.
#
# The ports, their daemons, who may connect and who may answer are those of the table cluster_ports
# beside this script. The rules have nftables tables of their own, and every change is one
# transaction.

source "${BASH_SOURCE[0]%/*}/daemon/util.sh"

readonly TABLE='inet orvexa_cluster'
readonly ANSWER_TABLE='inet orvexa_answers'
readonly PACKAGE_UIDS="{ 0, \"$PACKAGE_USER\" }"
# Bits of the connection's mark. A vouched connection's server side has answered from a socket of an
# owner that may answer on the port; a stranger's has answered from one of an owner that may not.
readonly VOUCHED_MARK=0x00200000
readonly STRANGER_MARK=0x00100000
# What one table accepts another may still drop, so the host's own chain, if it has one, gets a rule
# that leaves these ports to ours.
readonly HOST_CHAIN='inet filter input'
readonly HOST_RULE_END='accept comment "orvexa_cluster"'

# set_of PORT... prints an nftables set.
set_of() {
  local IFS=,
  echo "{ $* }"
}

# Prints the commands that remove all our rules. Fails if the host has no chain of its own.
print_removal() {
  # Deleting a table that does not exist would be an error.
  printf '%s\n' "add table $TABLE" "delete table $TABLE"
  local rules rule
  rules=$(nft --handle list chain $HOST_CHAIN 2>/dev/null) || return
  while read -r rule; do
    [[ $rule != *"$HOST_RULE_END"* ]] || echo "delete rule $HOST_CHAIN handle ${rule##* }"
  done <<<"$rules"
}

# Prints the commands that lay the rules of who may answer on the cluster's ports and who on the node
# may connect to them.
#
# In the output hook nftables sees the owner of the socket that sends: for a SYN-ACK the listening
# socket's, later the accepted one's. Some packets have no owner to see: a SYN-ACK sent as a SYN
# cookie, which a listener with a short backlog sends to a burst of clients, and every packet of a
# connection that the listener has not accepted yet. So a connection is let through
# only once it is vouched for, by an answer from a socket of an owner that may answer on the port,
# and whatever the port sends on a connection that nobody vouched for is dropped: a stranger that
# listens in a daemon's place never completes a handshake, however short its backlog and however
# late it accepts, and no byte that a client sends can reach it. A daemon's own SYN-ACK comes from
# its listening socket, so its connections are vouched for before the client's first byte, and
# pass while it is busy and has not accepted them yet; only its SYN cookies are dropped, and the
# client tries again. A reset alone completes nothing, and passes, so that a port where nobody
# listens still refuses at once. An answer from a stranger's socket also marks the connection, and
# the client's next try is refused, which TCP makes within a second.
print_answering() {
  local port root_ports=() package_ports=() root_users=() package_users=()
  local refuse="meta l4proto tcp ct direction original ct mark & $STRANGER_MARK != 0"
  refuse+=" reject with tcp reset"
  local vouch="ct mark set ct mark | $VOUCHED_MARK accept"
  for port in "${!PORT_ANSWERERS[@]}"; do
    if [[ ${PORT_ANSWERERS[$port]} == root ]]; then
      root_ports+=("$port")
    else
      package_ports+=("$port")
    fi
    case ${PORT_USERS[$port]} in
      root) root_users+=("$port") ;;
      package) package_users+=("$port") ;;
    esac
  done

  printf '%s\n' "add table $ANSWER_TABLE" "delete table $ANSWER_TABLE"
  echo "table $ANSWER_TABLE {
    chain output {
      type filter hook output priority filter;
      tcp sport $(set_of "${!PORT_DAEMONS[@]}") jump answer"
  # For every destination, a member's port as well as the node's own: such a port has no login of
  # its own, or one that ordinary users, or the package user, must not try their luck on.
  ((${#root_users[@]} == 0)) ||
    echo "tcp dport $(set_of "${root_users[@]}") meta skuid != 0 reject with tcp reset"
  ((${#package_users[@]} == 0)) ||
    echo "tcp dport $(set_of "${package_users[@]}") meta skuid != $PACKAGE_UIDS reject with tcp reset"
  # Only what the client sends: the reset that answers it belongs to the marked connection too.
  echo "$refuse
    }
    chain answer {
      ct mark & $VOUCHED_MARK != 0 accept"
  ((${#root_ports[@]} == 0)) || echo "tcp sport $(set_of "${root_ports[@]}") meta skuid 0 $vouch"
  ((${#package_ports[@]} == 0)) ||
    echo "tcp sport $(set_of "${package_ports[@]}") meta skuid $PACKAGE_UIDS $vouch"
  # Root may answer on every port, so an owner other than 0 that is left is a stranger's.
  echo "tcp flags & (syn | rst) == rst accept
      meta skuid != 0 ct mark set ct mark | $STRANGER_MARK drop
      drop
    }
    chain input {
      type filter hook input priority filter;
      $refuse
    }
  }"
}

# The rules that accept the addresses of a start.
ADMITTED=()

# admit ADDRESS...
# Adds to ADMITTED. Ends the script on anything but an address, before a rule has been printed.
admit() {
  local address
  for address; do
    # nft reads the text, so it must be nothing but an address.
    if [[ $address =~ ^[0-9]+(\.[0-9]+){3}$ ]]; then
      ADMITTED+=("ip saddr $address accept;")
    elif [[ $address =~ ^[0-9A-Fa-f]*:[0-9A-Fa-f:.]+$ ]]; then
      ADMITTED+=("ip6 saddr $address accept;")
    else
      die "not an IP address: $address"
    fi
  done
}

# Prints the commands that let the ports answer only to the node itself and to the addresses of
# ADMITTED.
print_admission() {
  local ports
  ports=$(set_of "${!PORT_DAEMONS[@]}")
  print_removal && echo "insert rule $HOST_CHAIN tcp dport $ports $HOST_RULE_END"
  echo "table $TABLE {
      chain input {
        type filter hook input priority filter;
        tcp dport != $ports accept
        iifname lo accept
        ${ADMITTED[*]}
        reject with tcp reset
      }
  }"
}

# Whether a daemon of the table runs, or one of its script's verbs is under way: a daemon that is
# starting may listen before its process is recorded, and one that is stopping may never end.
cluster_daemon_active() {
  local daemon lock
  for daemon in "${PORT_DAEMONS[@]}"; do
    "$TARGET_DIR/scripts/$daemon" status &>/dev/null && return
    lock=$RUN_DIR/$(basename "$daemon" .sh).lock
    [[ ! -e $lock ]] || flock --nonblock "$lock" true || return 0
  done
  return 1
}

# One change at a time: a close that finds no rules must not lay its own over the list of a start
# that comes in between.
lock_rules() {
  [[ -d $RUN_DIR ]] || mkdir -p "$RUN_DIR"
  umask 077
  exec 8>>"$RUN_DIR/firewall.lock" && flock 8 || die "cannot lock $RUN_DIR/firewall.lock"
  umask 022
}

case ${1:-}:$# in
  start:2 | stop:1 | close:1)
    need_root
    read_cluster_ports || exit
    lock_rules
    ;;&
  start:2)
    IFS=$' \t\n' read -r -d '' -a addresses <<<"$2"
    admit "${addresses[@]}"
    { print_answering && print_admission; } | nft --file -
    ;;
  stop:1)
    # A refresh that fails ends here too, and a clean-up after stopping the daemons.
    if cluster_daemon_active; then
      { print_answering && print_admission; } | nft --file -
    else
      { print_answering && print_removal; } | nft --file -
    fi
    ;;
  close:1)
    if nft list table $TABLE &>/dev/null; then
      print_answering | nft --file -
    else
      { print_answering && print_admission; } | nft --file -
    fi
    ;;
  *)
    echo "usage: $0 start \"ADDRESS ...\" | stop | close" >&2
    exit 2
    ;;
esac
