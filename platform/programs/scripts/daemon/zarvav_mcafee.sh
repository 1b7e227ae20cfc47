#!/bin/bash
# The McAfee engine, which is not part of the package: the administrator puts it, or a link to it,
# at the path below. It has to stay in the foreground, and to fetch its signatures when given
# "update", which is a further verb here.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=zarvav_mcafee
COMMAND=("$TARGET_DIR/sbin/zarvav_mcafee")

if [[ ${1:-} == update ]]; then
  need_program
  exec "${COMMAND[0]}" update
fi
daemon_main "$@"
