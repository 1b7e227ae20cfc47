# The key of the stored passwords. Without it they are lost, so one that exists is never replaced.

key=$PACKAGE_DIR/etc/cipher.key
if [[ ! -e $key ]]; then
  # As the directory's owner, who could otherwise lead root anywhere with a link.
  setpriv --reuid="$PACKAGE_USER" --regid="$PACKAGE_USER" --clear-groups sh -ec '
    new=$(mktemp "$1.XXXXXX")
    trap "rm -f \"\$new\"" EXIT
    head -c 64 /dev/urandom >"$new"
    sync "$new"
    ln -T "$new" "$1"' sh "$key"
fi
