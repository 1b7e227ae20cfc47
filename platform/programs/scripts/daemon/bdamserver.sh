#!/bin/bash
# The Bitdefender engine, which is not part of the package: the administrator puts it, or a link to
# it, at the path below. It has to stay in the foreground.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=bdamserver
COMMAND=("$TARGET_DIR/sbin/bdamserver")
daemon_main "$@"
