# The import tasks, and the files by which Dovecot lets them in.
package_directory "$SPOOL_DIR/migration_data" "$TARGET_DIR/etc/dovecot" \
  "$TARGET_DIR/etc/dovecot/conf.d"

mkdir -p /usr/zarv/etc/scheduler

# A plain host has no serial number, so it is given one. The stored passwords of the import tasks
# carry it: one that exists is never replaced.
serial=/usr/zarv/etc/serial_number
if [[ ! -e $serial ]]; then
  od -An -N8 -tx8 /dev/urandom | tr -d ' ' >"$serial.new"
  sync "$serial.new"
  mv "$serial.new" "$serial"
fi
