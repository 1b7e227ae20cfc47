#!/bin/bash
# The host's ClamAV. The further verb "update" fetches its signatures.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=clamav
COMMAND=(/usr/sbin/clamd --foreground)

daemon_prepare() { install -d -o clamav -g clamav /run/clamav; }
daemon_ready() { clamdscan --ping 1 &>/dev/null; }
# Loading the signatures takes its time.
PATIENCE_SECONDS=300

if [[ ${1:-} == update ]]; then
  need_program
  exec freshclam --quiet
fi
daemon_main "$@"
