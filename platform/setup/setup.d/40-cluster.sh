# Where the backend server keeps its log: at the top of the package's volume.

package_directory "$(dirname "$TARGET_DIR")/@maillog"

# Where a receiver of a push notes the unfinished files that it writes as root.
root_directory "$PACKAGE_DIR/partial_pushes"
