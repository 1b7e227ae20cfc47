#!/bin/sh
# Runs the Postfix tool whose name this file has, under the package's own configuration: tables
# come out the same whether or not the host's Postfix has been set up.
MAIL_CONFIG=/var/packages/Orvexa-Server/target/share/postfix exec "/usr/sbin/${0##*/}" "$@"
