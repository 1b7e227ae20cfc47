# Lets programs find the library, and creates now what systemd-tmpfiles creates at every boot.

ldconfig

cat /usr/lib/tmpfiles.d/orvexa-server*.conf | while read -r type path mode user group _; do
  [[ $type == d ]] || continue
  mkdir -p "$(dirname "$path")"
  # Some are in directories where anyone can plant a name.
  if mkdir -m "$mode" "$path" 2>/dev/null; then
    chown --no-dereference "$user:$group" "$path"
  elif [[ -L $path || ! -d $path || $(stat -c %U "$path") != @(root|"$user") ]]; then
    echo "$0: $path is in the way: it should be a directory of $user" >&2
    exit 1
  fi
done
