#!/usr/bin/python3 -IBXutf8
"""usage: userListUtil.py FILE          check a list of accounts
       userListUtil.py -n TASK FILE  print it as the task's user list

FILE is CSV in UTF-8, without a heading: source account, password, destination account, each pair
of accounts once. The password may be empty if the task logs in as the server's master user. The
list is printed, never written, because its passwords are plain."""

import csv
import io
import json
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(__file__))
from task_files import PAIR_ARROW, is_usable_account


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
    """Raises ValueError for a bad list. Both forms of this program take the same lists, so that a
    list which passes the check converts. No message quotes a password."""
    users = []
    # The line of each pair, which names its records and its section in the import's configuration:
    # a second row would silently stand in for the first.
    pairs = {}
    with io.StringIO(read_upload(path).decode('utf-8-sig'), newline='') as file:
        rows = csv.reader(file, strict=True)
        for row in rows:
            if not ''.join(row).strip():
                continue
            line = rows.line_num
            if len(row) != 3:
                raise ValueError(f'line {line}: {len(row)} fields instead of 3')
            source, password, destination = row[0].strip(), row[1], row[2].strip()
            if not is_usable_account(source) or not is_usable_account(destination):
                raise ValueError(f'line {line}: an account name is empty or not valid')
            if any(character < ' ' for character in password):
                raise ValueError(f'line {line}: the password holds a control character')
            # A pair is named at its first arrow, so such a source would share its name with
            # another pair.
            if PAIR_ARROW in source:
                raise ValueError(f'line {line}: the source account holds "{PAIR_ARROW}"')
            pair = f'{source}{PAIR_ARROW}{destination}'
            if pair in pairs:
                raise ValueError(f'line {line}: the pair {pair} is on line {pairs[pair]} already')
            pairs[pair] = line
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
