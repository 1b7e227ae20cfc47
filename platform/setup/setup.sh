#!/bin/bash
# Makes an installed package ready for use: its account, directories and links. Run it as root
# after every `cmake --install`.
#
# The steps are the files of setup.d/, in the order of their names. Each can use the names defined
# here, and must leave alone what an earlier run, or the package since, has put in place.
set -euo pipefail
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin

if ((EUID != 0)); then
  echo "$0: must be run as root" >&2
  exit 1
fi

readonly PACKAGE_USER=Orvexa-Server
readonly PACKAGE_DIR=/var/packages/Orvexa-Server
readonly SPOOL_DIR=/var/spool/@Orvexa-Server
TARGET_DIR=$(dirname "$(dirname "$(realpath "$0")")")
readonly TARGET_DIR

# package_directory PATH...
# Creates each directory that is missing, for the package user. Name parents before children.
# One that exists is not touched: the package user may have put a link in its place.
package_directory() {
  local path
  for path; do
    [[ -e $path ]] || install -d -o "$PACKAGE_USER" -g "$PACKAGE_USER" -m 755 "$path"
  done
}

# root_directory PATH...
# Creates each directory that is missing, for root alone. One that exists must be a directory of
# root's that nobody else can write: a daemon that runs as root obeys what is in it.
root_directory() {
  local path
  for path; do
    [[ -e $path || -L $path ]] || install -d -o root -g root -m 755 "$path"
    if [[ -L $path || ! -d $path ]] || (($(stat -c %u "$path") != 0 ||
      8#$(stat -c %a "$path") & 8#022)); then
      echo "$0: $path is in the way: it should be a directory that only root can write" >&2
      exit 1
    fi
  done
}

# link_to DESTINATION PATH
# Makes PATH a symbolic link, unless something is there already.
link_to() {
  mkdir -p "$(dirname "$2")"
  [[ -e $2 || -L $2 ]] || ln -s "$1" "$2"
}

for step in "$TARGET_DIR"/scripts/setup.d/*.sh; do
  (source "$step")
done
