# The account that owns the package's files. Nobody logs in to it.

getent group "$PACKAGE_USER" >/dev/null || groupadd --system "$PACKAGE_USER"
getent passwd "$PACKAGE_USER" >/dev/null ||
  useradd --system --gid "$PACKAGE_USER" --home-dir "$PACKAGE_DIR" --no-create-home \
    --shell /usr/sbin/nologin --comment 'Orvexa Server' "$PACKAGE_USER"
