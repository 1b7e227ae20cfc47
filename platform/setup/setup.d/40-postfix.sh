# Postfix's tools wait while their configuration is so new that it may still be being written.
find "$TARGET_DIR/share/postfix/main.cf" -mmin -1 -exec touch -d '1 hour ago' {} +

# For the relay hosts' password tables. Made here, it is the package user's whoever exports first.
package_directory "$TARGET_DIR/etc/relay"
