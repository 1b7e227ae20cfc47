#!/bin/sh
# The SMTP service: start, stop, restart, reload or status.
exec "${0%/*}/daemon/postfix.sh" "$@"
