#!/usr/bin/python3 -I
"""Copies the mail of a domain's accounts from another node's Dovecot to this node's.

Mail that only this node has is kept, and the other node is not changed.
"""

import argparse
import ipaddress
import pwd
import subprocess
import sys

DOVEADM = "/var/packages/Orvexa-Server/target/bin/doveadm"
LOCAL_DOMAIN = "@local"
FIRST_MAIL_UID = 1000
NOBODY_UID = 65534


def domain_of(name):
    """The domain in "DOMAIN\\name" or "name@domain"."""
    if "\\" in name:
        return name.partition("\\")[0]
    return name.rpartition("@")[2] if "@" in name else LOCAL_DOMAIN


def accounts(domain):
    for account in pwd.getpwall():
        has_mail = account.pw_uid >= FIRST_MAIL_UID and account.pw_uid != NOBODY_UID
        if has_mail and domain_of(account.pw_name).lower() == domain.lower():
            yield account.pw_name


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("-d", dest="domain", required=True)
    parser.add_argument("-s", dest="source", required=True, type=ipaddress.IPv4Address)
    parser.add_argument("-p", dest="port", required=True, type=int)
    options = parser.parse_args()

    source = f"tcp:{options.source}:{options.port}"
    # A full sync compares the messages themselves. Otherwise a mailbox whose UID validity, next UID
    # and modification sequence match the other node's counts as unchanged and is skipped, and two
    # inboxes made in the same second with one message each do match.
    failed = [
        name
        for name in accounts(options.domain)
        if subprocess.call([DOVEADM, "sync", "-1", "-f", "-R", "-u", name, source]) != 0
    ]
    if failed:
        sys.exit(f"mailSync.py: could not copy the mail of {', '.join(failed)}")


if __name__ == "__main__":
    main()
