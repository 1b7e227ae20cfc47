#!/bin/bash
# firewall.sh start "ADDRESS ..."   lets the cluster's ports answer only to these addresses and to
#                                   the node itself, in place of any earlier list
# firewall.sh stop                  withdraws the list. The rules go too, unless a daemon of the
#                                   cluster's ports runs: then they answer to the node alone
# firewall.sh close                 where there are no rules yet, makes them answer to the node
#                                   alone; a daemon of the cluster's ports asks this as it starts
#
# Every verb also lays, in place of any earlier ones, the rules of who may answer on these ports,
# and none lifts them: they stand whether or not the node is a member, and while a daemon is down.
#
# The ports, their daemons and who may answer on them are those of the table cluster_ports beside
# this script. The rules have nftables tables of their own, and every change is one transaction.

source "${BASH_SOURCE[0]%/*}/daemon/util.sh"

readonly TABLE='inet orvexa_cluster'
readonly ANSWER_TABLE='inet orvexa_answers'
readonly PACKAGE_UIDS="{ 0, \"$PACKAGE_USER\" }"
# A bit of the connection's mark: its answer came from a socket that may not answer on the port.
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

# Prints the commands that lay the rules of who may answer on the cluster's ports. nftables sees the
# owner of the socket that sends, a listening one included, so a stranger that listens in a daemon's
# place never completes a handshake: its answer is dropped, which tells neither side, and the mark
# has the client's next try refused, which TCP makes within a second. No password, and no content
# served by the stranger, can then pass.
print_answering() {
  local port root_ports=() package_ports=() drop="ct mark set ct mark | $STRANGER_MARK drop"
  local refuse="meta l4proto tcp ct direction original ct mark & $STRANGER_MARK != 0"
  refuse+=" reject with tcp reset"
  for port in "${!PORT_ANSWERERS[@]}"; do
    if [[ ${PORT_ANSWERERS[$port]} == root ]]; then
      root_ports+=("$port")
    else
      package_ports+=("$port")
    fi
  done

  printf '%s\n' "add table $ANSWER_TABLE" "delete table $ANSWER_TABLE"
  echo "table $ANSWER_TABLE {
    chain output {
      type filter hook output priority filter;"
  ((${#root_ports[@]} == 0)) || echo "tcp sport $(set_of "${root_ports[@]}") meta skuid != 0 $drop"
  ((${#package_ports[@]} == 0)) ||
    echo "tcp sport $(set_of "${package_ports[@]}") meta skuid != $PACKAGE_UIDS $drop"
  # Only what the client sends: the reset that answers it belongs to the marked connection too.
  echo "$refuse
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
  local port package_ports=() ports
  ports=$(set_of "${!PORT_DAEMONS[@]}")
  for port in "${!PORT_USERS[@]}"; do
    [[ ${PORT_USERS[$port]} == all ]] || package_ports+=("$port")
  done

  print_removal && echo "insert rule $HOST_CHAIN tcp dport $ports $HOST_RULE_END"
  echo "table $TABLE {
      chain input {
        type filter hook input priority filter;
        tcp dport != $ports accept
        iifname lo accept
        ${ADMITTED[*]}
        reject with tcp reset
      }
      chain output {
        type filter hook output priority filter;"
  # Such a port has no login of its own, or one that ordinary users must not try their luck on.
  ((${#package_ports[@]} == 0)) ||
    echo "tcp dport $(set_of "${package_ports[@]}") meta skuid != $PACKAGE_UIDS reject with tcp reset"
  echo "}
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
