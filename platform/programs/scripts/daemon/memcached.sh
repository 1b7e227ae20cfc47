#!/bin/bash
# The memcached that holds the senders' daily usage counters. Every node uses the master balancer's,
# so it listens on all addresses; the cluster's firewall rules admit only the nodes.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=memcached
PORT=$(cluster_port) || exit
COMMAND=(/usr/bin/memcached --port=$PORT --udp-port=0 --threads=2 --memory-limit=64)
RUN_AS=$PACKAGE_USER
daemon_main "$@"
