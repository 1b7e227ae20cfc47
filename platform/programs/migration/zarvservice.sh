#!/bin/sh
# Has one of the host's services read its configuration again.

if [ $# -ne 2 ] || [ "$1" != --reload ]; then
  echo "usage: $0 --reload SERVICE" >&2
  exit 2
fi
exec /usr/sbin/service "$2" reload
