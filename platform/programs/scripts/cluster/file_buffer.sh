#!/bin/bash
# The memcached through which pushed files travel.

source "${BASH_SOURCE[0]%/*}/../daemon/util.sh"
NAME=file_buffer
PORT=$(cluster_port) || exit
# A file of 64 MiB is a little over 85 MiB of base64. Memory is only taken when it is needed.
COMMAND=(/usr/bin/memcached --port=$PORT --udp-port=0 --threads=2 --max-item-size=96m
  --memory-limit=512)
RUN_AS=$PACKAGE_USER
# It has nothing to save, and would take up to a second to notice a gentler signal.
STOP_SIGNAL=KILL
daemon_main "$@"
