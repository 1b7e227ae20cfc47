#!/bin/sh
# Runs the Dovecot program whose name this file has, under the package's own configuration.
PATH=/usr/sbin:/usr/bin
exec "${0##*/}" -c /var/packages/Orvexa-Server/target/share/dovecot/dovecot.conf "$@"
