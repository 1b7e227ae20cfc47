#!/bin/sh
# The spam filter: start, stop, restart, reload or status.
exec "${0%/*}/daemon/spamd.sh" "$@"
