"""Writes a task's log, the SQLite database that the library lists."""

import contextlib
import os
import re
import sqlite3
import syslog
import tempfile
import time

LOG_FILE = 'task_log.db'
WHOLE_TASK = 'General'

# The library creates the same, if it is first.
SCHEMA = '''
BEGIN TRANSACTION;
create table log_table(time INTEGER default NULL, severity INTEGER default NULL,
    identity TEXT default NULL, should_show INTEGER default 0, event TEXT default NULL);
CREATE INDEX IF NOT EXISTS log_table_time_idx ON log_table (time);
CREATE INDEX IF NOT EXISTS log_table_should_show_idx ON log_table (should_show);
CREATE INDEX IF NOT EXISTS log_table_event_idx ON log_table (event);
COMMIT TRANSACTION;
'''


def _connect(path):
    return contextlib.closing(sqlite3.connect(path, timeout=60, isolation_level=None))


def _create():
    # Beside its place, so that no reader finds a database without its table.
    with tempfile.NamedTemporaryFile(prefix='.', dir='.') as new:
        os.fchmod(new.fileno(), 0o644)
        with _connect(new.name) as database:
            database.executescript(SCHEMA)
        with contextlib.suppress(FileExistsError):
            os.link(new.name, LOG_FILE)


def _storable(text):
    return text.encode(errors='replace').decode()


def _one_line(text):
    return ' '.join(_storable(text).replace('\0', ' ').split())


def write(severity, identity, event, should_show=True):
    """`severity` is a syslog level. What the database does not take goes to the system log."""
    # An IMAP error quotes the command that was refused, and that can be the login.
    event = re.sub(r' Data: .*', '', event)
    # The identity as it is: a pair that differs from another by a blank is another pair.
    identity, event = _storable(identity), _one_line(event)
    try:
        if not os.path.exists(LOG_FILE):
            _create()
        with _connect(LOG_FILE) as database:
            database.execute('INSERT INTO log_table VALUES (?, ?, ?, ?, ?)',
                             (int(time.time()), severity, identity, should_show, event))
    except (OSError, sqlite3.Error) as error:
        syslog.syslog(syslog.LOG_MAIL | severity, f'{identity}: {event} (task log: {error})')
