#!/usr/bin/python3 -IBXutf8
"""usage: userListUtil.py FILE          check a list of accounts
       userListUtil.py -n TASK FILE  print it as the task's user list

FILE is CSV in UTF-8, without a heading: source account, password, destination account. The
password may be empty if the task logs in as the server's master user. The list is printed, never
written, because its passwords are plain."""

import csv
import io
import json
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(__file__))
from task_files import is_usable_account


# As much as the library reads of an uploaded file.
MAX_BYTES = 16 << 20


def read_upload(path):
    """The bytes of a regular file of at most MAX_BYTES. An upload may be a pipe, which must not
    hold this program up, or a device, which must not fill its memory."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    with os.fdopen(descriptor, 'rb') as file:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise ValueError('not a regular file')
        data = file.read(MAX_BYTES + 1)
    if len(data) > MAX_BYTES:
        raise ValueError(f'larger than {MAX_BYTES >> 20} MiB')
    return data


def read_users(path):
    """Raises ValueError for a bad list. No message quotes the file."""
    users = []
    with io.StringIO(read_upload(path).decode('utf-8-sig'), newline='') as file:
        rows = csv.reader(file, strict=True)
        for row in rows:
            if not ''.join(row).strip():
                continue
            if len(row) != 3:
                raise ValueError(f'line {rows.line_num}: {len(row)} fields instead of 3')
            source, password, destination = row[0].strip(), row[1], row[2].strip()
            if not is_usable_account(source) or not is_usable_account(destination):
                raise ValueError(f'line {rows.line_num}: an account name is empty or not valid')
            if any(character < ' ' for character in password):
                raise ValueError(f'line {rows.line_num}: the password holds a control character')
            users.append({'src_acnt': source, 'src_passwd': password, 'dest_acnt': destination})
    if not users:
        raise ValueError('no accounts')
    return users


def main(arguments):
    converting = len(arguments) == 3 and arguments[0] == '-n'
    if not converting and len(arguments) != 1:
        sys.exit(__doc__)
    path = arguments[-1]
    try:
        users = read_users(path)
    except UnicodeError:
        sys.exit(f'{path}: not UTF-8')
    except (OSError, ValueError, csv.Error) as error:
        sys.exit(f'{path}: {error}')
    if converting:
        print(json.dumps(users))


if __name__ == '__main__':
    main(sys.argv[1:])
