#!/bin/bash
# firewall.sh start "ADDRESS ..."   lets the cluster's ports answer only to these addresses and to
#                                   the node itself, in place of any earlier list
# firewall.sh stop                  withdraws the list
#
# The rules have an nftables table of their own, and every change is one transaction.

source "${BASH_SOURCE[0]%/*}/daemon/util.sh"

readonly TABLE='inet orvexa_cluster'
readonly FILE_BUFFER_PORT=8502
# The backend, the file buffer, the daily counters, the mail resync.
readonly PORTS="{ 8500, $FILE_BUFFER_PORT, 11211, 24245 }"
# The file buffer has no login, and root on every node writes to disk what it finds there. So of a
# node's own users only these may connect to its port, at whichever address.
readonly FILE_BUFFER_USERS="{ 0, \"$PACKAGE_USER\" }"
# What one table accepts another may still drop, so the host's own chain, if it has one, gets a rule
# that leaves these ports to ours.
readonly HOST_CHAIN='inet filter input'
readonly HOST_RULE_END='accept comment "orvexa_cluster"'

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

# admit ADDRESS...
admit() {
  local address rules=()
  for address; do
    # nft reads the text, so it must be nothing but an address.
    if [[ $address =~ ^[0-9]+(\.[0-9]+){3}$ ]]; then
      rules+=("ip saddr $address accept;")
    elif [[ $address =~ ^[0-9A-Fa-f]*:[0-9A-Fa-f:.]+$ ]]; then
      rules+=("ip6 saddr $address accept;")
    else
      die "not an IP address: $address"
    fi
  done

  {
    print_removal && echo "insert rule $HOST_CHAIN tcp dport $PORTS $HOST_RULE_END"
    echo "table $TABLE {
      chain input {
        type filter hook input priority filter;
        tcp dport != $PORTS accept
        iifname lo accept
        ${rules[*]}
        reject with tcp reset
      }
      chain output {
        type filter hook output priority filter;
        tcp dport $FILE_BUFFER_PORT meta skuid != $FILE_BUFFER_USERS reject with tcp reset
      }
    }"
  } | nft --file -
}

cluster_listens() {
  "$TARGET_DIR/scripts/cluster/backend.sh" status || "$TARGET_DIR/scripts/cluster/file_buffer.sh" status
}

case ${1:-}:$# in
  start:2)
    need_root
    IFS=$' \t\n' read -r -d '' -a addresses <<<"$2"
    admit "${addresses[@]}"
    ;;
  stop:1)
    need_root
    # A refresh that fails ends here too, and must not lay running servers open to everybody.
    if cluster_listens; then admit; else print_removal | nft --file -; fi
    ;;
  *)
    echo "usage: $0 start \"ADDRESS ...\" | stop" >&2
    exit 2
    ;;
esac
