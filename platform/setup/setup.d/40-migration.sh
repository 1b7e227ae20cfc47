# The import tasks, and the files by which Dovecot lets them in: root's, as Dovecot runs as root.
package_directory "$SPOOL_DIR/migration_data"
root_directory "$PACKAGE_DIR" "$PACKAGE_DIR/dovecot" "$PACKAGE_DIR/dovecot/conf.d"
if [[ -e $TARGET_DIR/etc/dovecot/local.conf ]]; then
  echo "$0: $TARGET_DIR/etc/dovecot/local.conf is no longer read; settings of your own for" \
    "Dovecot go into $PACKAGE_DIR/dovecot/local.conf" >&2
fi

mkdir -p /usr/zarv/etc/scheduler

# A plain host has no serial number, so it is given one. The stored passwords of the import tasks
# carry it: one that exists is never replaced.
serial=/usr/zarv/etc/serial_number
if [[ ! -e $serial ]]; then
  od -An -N8 -tx8 /dev/urandom | tr -d ' ' >"$serial.new"
  sync "$serial.new"
  mv "$serial.new" "$serial"
fi
