# The spam filter's rule files, and what it learns.

package_directory "$PACKAGE_DIR/etc/rules" "$SPOOL_DIR/spam"
