#!/usr/bin/python3 -IBXutf8
"""The import program: runs offlineimap for a task, and leaves beside the configuration what the
library reads of it.

    offlineimap_data/pid          while an import or a login test runs
    offlineimap_data/exit_status  of the last import: 0 complete, 1 errors, 143 cut short
    offlineimap_data/login_test   {"source->destination": "checking", "success" or "failure"}
    offlineimap_data/conn_test    "success" or "failure"
    offlineimap_data/Account-*/Curr-Processing/  holds an entry while that pair is worked on
    task_log.db
"""

import argparse
import contextlib
import fcntl
import glob
import json
import os
import signal
import sys
import threading
import urllib.parse
from syslog import LOG_ERR, LOG_INFO, LOG_NOTICE, LOG_WARNING

sys.path.insert(0, '/var/packages/Orvexa-Server/target/scripts/migration_util')
import task_log
from task_files import DATA_DIR, TASK_SECTION, enter_task, replace_file
from task_log import WHOLE_TASK

COMPLETE, WITH_ERRORS, CUT_SHORT = 0, 1, 128 + signal.SIGTERM

# The worker thread says that it is done by SIGUSR1; the others ask for a stop.
AWAITED_SIGNALS = {signal.SIGUSR1, signal.SIGTERM, signal.SIGINT, signal.SIGHUP}

# How long a stop waits for the message that is being copied.
STOP_GRACE_SECONDS = 5

UNUSABLE_PAIR = 'An account name is empty, holds a slash or cannot be printed'
ARROWED_PAIR = 'The source account\'s name holds "->", which ends it in the name of a pair'


def log_to_terminal(severity, identity, event, should_show=True):
    print(event, file=sys.stderr)


def data_path(name):
    return os.path.join(DATA_DIR, name)


def progress_dir(pair):
    return data_path(f'Account-{pair}/Curr-Processing')


def clear_progress(pair_pattern):
    for entry in glob.glob(progress_dir(pair_pattern) + '/*'):
        os.unlink(entry)


@contextlib.contextmanager
def pid_file(kept=False):
    """Makes this the task's one process. An import `kept` its file: root's waiter, which takes the
    import's master user away once it has ended, collects it only after that, and until then the
    file names it and the task counts as running, so that no new start can lose its master user."""
    with open(data_path('lock'), 'w') as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            sys.exit('offlineimap.py: the task is running already')
        replace_file(data_path('pid'), f'{os.getpid()}\n')
        try:
            yield
        finally:
            if not kept:
                os.unlink(data_path('pid'))


class Job:
    """One run of this program. It is the listener of its Mailboxes."""

    def __init__(self, config_file, log):
        self.config_file = config_file
        self.log = log
        self.identity = WHOLE_TASK
        self.errors = 0
        self.mailboxes = None
        self.stopping = False

    def error(self, text):
        self.errors += 1
        self.log(LOG_ERR, self.identity, text)

    def warning(self, text, shown=False):
        self.log(LOG_WARNING, self.identity, text, should_show=shown)

    def load(self):
        # Only now, because it takes long, and the library is waiting for the pid file.
        import mailboxes
        self.mailboxes = mailboxes.Mailboxes(self.config_file, self)

    def task_option(self, name):
        return self.mailboxes.config.get(TASK_SECTION, name, fallback=None)

    def work_until_stopped(self, grace_seconds):
        """Works in a thread, so that a server that does not answer cannot hold up a stop."""
        main_thread = threading.get_ident()

        def guarded():
            try:
                self.load()
                self.work()
            except Exception as error:
                self.error(f'{type(error).__name__}: {error}')
            finally:
                signal.pthread_kill(main_thread, signal.SIGUSR1)

        worker = threading.Thread(target=guarded, daemon=True)
        worker.start()
        if signal.sigwait(AWAITED_SIGNALS) != signal.SIGUSR1:
            self.stopping = True
            if self.mailboxes:
                self.mailboxes.stop_copying()
            worker.join(grace_seconds)


class Import(Job):
    def run(self):
        with pid_file(kept=True):
            # What stands if this process is killed.
            replace_file(data_path('exit_status'), f'{CUT_SHORT}\n')
            clear_progress('*')
            self.log(LOG_INFO, WHOLE_TASK, 'The import has started')
            self.work_until_stopped(STOP_GRACE_SECONDS)
            clear_progress('*')
            # The master user is root's to remove, once this process has ended.
            status = self.conclude()
            replace_file(data_path('exit_status'), f'{status}\n')
            return status

    def work(self):
        obstacle = self.task_option('cannot_log_in') or self.task_option('cannot_import')
        if obstacle:
            self.error(obstacle)
            return
        for self.identity in json.loads(self.task_option('unusable_pairs')):
            self.error(UNUSABLE_PAIR)
        for self.identity in json.loads(self.task_option('arrowed_pairs')):
            self.error(ARROWED_PAIR)
        for pair in self.mailboxes.pairs():
            if not self.stopping:
                self.copy(pair)

    def copy(self, pair):
        self.identity = pair
        self.log(LOG_INFO, pair, f'Start Syncing account {pair}')
        try:
            os.makedirs(progress_dir(pair), exist_ok=True)
            self.progress = os.path.join(progress_dir(pair), 'login')
            open(self.progress, 'w').close()
            self.mailboxes.copy(pair)
        except Exception as error:
            self.error(str(error))
        if not self.stopping:
            clear_progress(glob.escape(pair))
            self.log(LOG_INFO, pair, f'Finished Syncing account {pair}')

    def folder(self, name):
        self.log(LOG_INFO, self.identity, f'Syncing folder {name}', should_show=False)
        # Renamed, so that the pair is not taken for idle between two folders.
        entry = f'folder {urllib.parse.quote(name, safe=" ", errors="replace"):.200}'
        previous, self.progress = self.progress, os.path.join(progress_dir(self.identity), entry)
        os.rename(previous, self.progress)

    def conclude(self):
        if self.stopping:
            self.log(LOG_NOTICE, WHOLE_TASK, 'The import was stopped')
            return CUT_SHORT
        if self.errors:
            self.log(LOG_WARNING, WHOLE_TASK, 'The import has ended with errors')
            return WITH_ERRORS
        self.log(LOG_INFO, WHOLE_TASK, 'The import is complete')
        return COMPLETE


class LoginTest(Job):
    def run(self):
        self.results = {}
        self.results_lock = threading.Lock()
        with pid_file():
            self.work_until_stopped(grace_seconds=0)
            # Never released: the worker may live on, and must not write after this.
            self.results_lock.acquire()
            self.write_results({pair: result for pair, result in self.results.items()
                                if result != 'checking'})
        return WITH_ERRORS if self.errors else COMPLETE

    def work(self):
        pairs = self.mailboxes.pairs()
        self.record(dict.fromkeys(pairs, 'checking'))
        for pair in json.loads(self.task_option('unusable_pairs')):
            self.fail(pair, UNUSABLE_PAIR)
        for pair in json.loads(self.task_option('arrowed_pairs')):
            self.fail(pair, ARROWED_PAIR)
        obstacle = self.task_option('cannot_log_in')
        for pair in pairs:
            self.identity = pair
            if obstacle:
                self.fail(pair, obstacle)
                continue
            try:
                self.mailboxes.log_in(pair)
            except Exception as error:
                self.fail(pair, str(error))
            else:
                self.record({pair: 'success'})

    def fail(self, pair, reason):
        self.log(LOG_WARNING, pair, f'The login test failed: {reason}')
        self.record({pair: 'failure'})

    def record(self, results):
        with self.results_lock:
            self.results.update(results)
            self.write_results(self.results)

    @staticmethod
    def write_results(results):
        replace_file(data_path('login_test'), json.dumps(results) + '\n')


class ConnectionTest(Job):
    def run(self):
        self.work_until_stopped(grace_seconds=0)
        return COMPLETE if os.path.exists(data_path('conn_test')) else WITH_ERRORS

    def work(self):
        try:
            self.mailboxes.reach_server()
        except Exception as error:
            self.error(f'Cannot reach the server: {error}')
        replace_file(data_path('conn_test'), 'failure\n' if self.errors else 'success\n')


JOBS = {None: Import, 'login-test': LoginTest, 'connectivity-test': ConnectionTest}
LOGS = {'zarvellui': task_log.write, 'ttyui': log_to_terminal}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('-c', dest='config', required=True, help='the configuration')
    parser.add_argument('-u', dest='log', choices=LOGS, default='ttyui',
                        help='zarvellui writes the task log, ttyui to the terminal')
    parser.add_argument('-1', action='store_true', help='one account at a time, as it always is')
    parser.add_argument('--preliminary-test', choices=[test for test in JOBS if test],
                        help='run this instead of the import')
    arguments = parser.parse_args()

    signal.pthread_sigmask(signal.SIG_BLOCK, AWAITED_SIGNALS)
    directory, config_file = os.path.split(os.path.abspath(arguments.config))
    enter_task(directory)
    os.makedirs(DATA_DIR, exist_ok=True)
    status = JOBS[arguments.preliminary_test](config_file, LOGS[arguments.log]).run()
    # At once: threads may still hang on a server, and their locks with them.
    os._exit(status)


if __name__ == '__main__':
    main()
