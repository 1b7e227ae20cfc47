#!/bin/bash
# image.sh BUILD_DIRECTORY >node.tar
#
# Makes the image that every node starts from. ./dev runs this in a node that has only the host's
# files. It turns that node into a clean mail host, installs the package as on a real one, and
# writes all that changed to standard output.
set -euo pipefail

[[ -d /.node/layer ]] || { echo "$0: this must not run outside a node" >&2; exit 1; }
build=$1

# Leaves an empty directory.
renew() {
  rm -rf "$1"
  install -d "${@:2}" "$1"
}

# Replaces a file, or the link in its place, by standard input.
put() {
  install -m "${2:-644}" /dev/stdin "$1.new"
  mv -f "$1.new" "$1"
}

forget_host_state() {
  rm -rf /var/packages /volume1/Orvexa-Server /var/spool/@Orvexa-Server /usr/zarv /root/.ssh \
    /usr/lib/tmpfiles.d/orvexa-server* /usr/local/include/zarvtarnwell /etc/aliases /etc/aliases.db
  renew /var/mail -m 2775 -g mail
  renew /var/lib/dovecot
  renew /etc/dovecot
  put /etc/dovecot/dovecot.conf </dev/null
  ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime
  echo Etc/UTC | put /etc/timezone
}

set_up_postfix() {
  # What stays is Postfix's own machinery.
  find /etc/postfix -mindepth 1 -maxdepth 1 ! -name 'dynamicmaps.cf*' ! -name 'postfix-*' \
    ! -name post-install -exec rm -rf {} +
  put /etc/postfix/master.cf </usr/share/postfix/master.cf.dist
  printf '%s\n' 'compatibility_level = 3.6' 'myhostname = mail.example.test' |
    put /etc/postfix/main.cf
  # Postfix's tools wait while their configuration looks as if it were still being written.
  touch -d '1 hour ago' /etc/postfix/{main,master}.cf
}

set_up_names() {
  printf '%s: files\n' passwd group shadow gshadow hosts networks protocols services |
    put /etc/nsswitch.conf
  put /etc/resolv.conf </dev/null
  {
    printf '%s\n' '127.0.0.1 localhost' '::1 ip6-localhost'
    for n in {1..32}; do echo "10.0.0.$n node$n"; done
  } | put /etc/hosts
}

# Keeps the host's system accounts, which own its programs' files, and adds those of accounts.h.
set_up_accounts() {
  local system='($3 < 1000 || $3 == 65534) && $1 !~ /^(admin|alice|bob|carol|staff|Orvexa-Server)$/'
  awk -F: "$system" /etc/passwd | put /etc/passwd
  awk -F: "$system"' { print $1 ":x:" $3 ":" }' /etc/group | put /etc/group
  echo staff:x:2000:alice,bob >>/etc/group
  renew /srv/home
  for account in admin:1024 alice:1026 bob:1027 carol:1028; do
    local name=${account%:*} uid=${account#*:}
    echo "$name:x:$uid:100:${name^}:/srv/home/$name:/bin/sh" >>/etc/passwd
    install -d -o "$uid" -g 100 "/srv/home/$name"
  done
  awk -F: '{ print $1 ":*:19000::::::" }' /etc/passwd | put /etc/shadow 640
  chgrp shadow /etc/shadow
  rm -f /etc/gshadow /etc/{passwd,group,shadow,gshadow}-
}

{
  forget_host_state
  set_up_postfix
  set_up_names
  set_up_accounts
  cmake --install "$build" >/dev/null
  /volume1/Orvexa-Server/scripts/setup.sh
} >&2

# Of the overlay's notes only "this directory hides the host's" means anything in another overlay.
tar -c -C /.node/layer --numeric-owner --xattrs --xattrs-include=trusted.overlay.opaque \
  --xattrs-include='system.posix_acl_*' .
