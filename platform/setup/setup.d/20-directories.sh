# The package tree.

# The library reads the number of the volume from this link.
link_to "$TARGET_DIR" "$PACKAGE_DIR/target"

# The settings really live under /usr/zarv: files may be sent to other nodes only from there.
settings=/usr/zarv/etc/packages/Orvexa-Server
package_directory "$settings"
link_to "$settings" "$PACKAGE_DIR/etc"

package_directory "$PACKAGE_DIR/etc/mailconf.d" "$TARGET_DIR/etc" "$SPOOL_DIR"
# Installing a template may have created this one, for root.
chown --no-dereference "$PACKAGE_USER:" "$TARGET_DIR/etc"
