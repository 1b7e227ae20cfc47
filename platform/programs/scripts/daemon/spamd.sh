#!/bin/bash
# The spam filter: SpamAssassin, under the host's configuration and then the package's settings.

source "${BASH_SOURCE[0]%/*}/util.sh"
NAME=spamd
# Not root, as it obeys a file that the package user writes; and so not on its usual port 783.
RUN_AS=$PACKAGE_USER
PORT=7830
readonly STATE_DIR=$SPOOL_DIR/spam
COMMAND=(/usr/sbin/spamd --listen="127.0.0.1:$PORT" --nouser-config --helper-home-dir="$STATE_DIR"
  --cf="bayes_path $STATE_DIR/bayes" --cf="include $TARGET_DIR/etc/spamassassin.cf"
  --cf="ifplugin Mail::SpamAssassin::Plugin::AWL" --cf="auto_whitelist_path $STATE_DIR/senders"
  --cf=endif)

daemon_prepare() { "$TARGET_DIR/bin/zarv_set_config" spam; }

daemon_main "$@"
