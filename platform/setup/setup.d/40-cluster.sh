# Where the backend server keeps its log: at the top of the package's volume.

package_directory "$(dirname "$TARGET_DIR")/@maillog"
