"""What the programs of an import task share: who they run as, and how they write files."""

import os
import pwd
import tempfile

PACKAGE_USER = 'Orvexa-Server'
TASK_UTIL = '/var/packages/Orvexa-Server/target/bin/zarv_migration_task_util'

# Relative to the task's directory, in which these programs work. A task can then be renamed, and
# offlineimap finds no "$" to expand in its name.
DATA_DIR = 'offlineimap_data'

# Joins a pair's source and destination account into its name, which ends the source at the first.
PAIR_ARROW = '->'

# The sections of the import's configuration that are not offlineimap's.
SERVER_SECTION = 'Server'
TASK_SECTION = 'Task'


def enter_task(directory):
    """Goes to a task's directory as the package user. A remote server never talks to root."""
    if os.geteuid() == 0:
        user = pwd.getpwnam(PACKAGE_USER)
        os.initgroups(user.pw_name, user.pw_gid)
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    os.umask(0o022)
    os.chdir(directory)


def replace_file(path, text, mode=0o644):
    """A reader sees the old file or the new one, and nothing between."""
    descriptor, temporary = tempfile.mkstemp(prefix='.', dir=os.path.dirname(path) or '.')
    try:
        with open(descriptor, 'w', errors='surrogateescape') as file:
            os.fchmod(descriptor, mode)
            file.write(text)
            file.flush()
            os.fsync(descriptor)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def is_usable_account(name):
    """Whether an account's name can be part of a folder's name and of the configuration."""
    return bool(name) and name == name.strip() and name.isprintable() and '/' not in name
