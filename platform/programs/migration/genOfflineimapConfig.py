#!/usr/bin/python3 -IBXutf8
"""usage: genOfflineimapConfig.py TASK
       genOfflineimapConfig.py -c -a HOST -p PORT [-s [-S]] TEST

Writes the import program's configuration. For a task, standard input has the local master user's
name and stored password, a line each. With -c it is for a connection test in the directory TEST of
/tmp/orvexa_server: -s uses TLS, and -S does not verify the certificate.

Passwords are copied in their stored form. mailboxes.py reads the options that offlineimap does not
know."""

import configparser
import getopt
import io
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from task_files import (DATA_DIR, PAIR_ARROW, SERVER_SECTION, TASK_SECTION, TASK_UTIL,
                        enter_task, is_usable_account, replace_file)

TASKS_DIR = '/var/spool/@Orvexa-Server/migration_data'
TESTS_DIR = '/tmp/orvexa_server'

# G Suite and Google Workspace.
SERVICE_ACCOUNT_TYPES = (5, 7)

# The filters that skip a kind of folder, and the attributes by which a server marks that kind.
SKIPPED_USES = {
    'ignore_trash': ['\\trash'],
    'ignore_junk': ['\\junk'],
    'skip_archived_mail': ['\\archive', '\\all'],
}


def read_json(path, if_missing):
    try:
        with open(path, errors='surrogateescape') as file:
            return json.load(file) or if_missing
    except FileNotFoundError:
        return if_missing


def server_options(host, port, use_ssl, verify):
    options = {'remotehost': host, 'remoteport': port, 'ssl': use_ssl}
    if use_ssl and verify:
        options['sslcacertfile'] = 'OS-DEFAULT'
    return options


def master_login(master, stored_password, account):
    # PLAIN only: LOGIN cannot name the account, and would open the master's own mailbox.
    return {'remoteuser': master, 'stored_password': stored_password, 'remote_identity': account,
            'auth_mechanisms': 'PLAIN'}


def source_login(server, user):
    """The source repository's options, and the password for the pair's account section."""
    if server.get('enable_master_user'):
        login = master_login(server.get('master_acnt', ''), server.get('master_passwd', ''),
                             user['src_acnt'])
    else:
        login = {'remoteuser': user['src_acnt'], 'stored_password': user.get('src_passwd', ''),
                 'auth_mechanisms': 'CRAM-MD5, PLAIN, LOGIN'}
    return login, login.pop('stored_password')


def filter_options(server, filters):
    options = {'skipped_uses': json.dumps(
        [use for key, uses in SKIPPED_USES.items() if filters.get(key) for use in uses])}
    if server.get('enable_imap_path_prefix'):
        options['path_prefix'] = server.get('imap_path_prefix', '')
    if filters.get('enable_start_time'):
        options['received_from'] = filters.get('start_time', 0)
    if filters.get('enable_end_time'):
        options['received_until'] = filters.get('end_time', 0)
    if filters.get('enable_folder_name_filter'):
        options['keywords_exclude'] = bool(filters.get('is_blacklist'))
        options['keywords'] = json.dumps(filters.get('keyword_list', []))
        options['keyword_exceptions'] = json.dumps(filters.get('exception_list', []))
    return options


def obstacles(task, server):
    """Why the task cannot be run. The import program puts that into the task's log."""
    found = {}
    if server.get('type') in SERVICE_ACCOUNT_TYPES:
        found['cannot_log_in'] = 'Logging in with a service account is not supported'
    elif not server.get('addr'):
        found['cannot_log_in'] = 'The task names no server'
    if any(task.get(key, {}).get('enable_notify') for key in ('success_notify', 'error_notify')):
        found['cannot_import'] = 'Notifications are not supported; switch them off for this task'
    return found


def canonical_accounts(names):
    """Maps each name to the one name of its account, as the library gives it: a start takes two
    spellings of one account for one, and so must the records of what was copied."""
    names = list(dict.fromkeys(names))
    if not names:
        return {}
    result = subprocess.run([TASK_UTIL, 'accounts', *names], stdin=subprocess.DEVNULL,
                            capture_output=True)
    accounts = result.stdout.decode(errors='surrogateescape').split('\0')
    if result.returncode != 0 or len(accounts) != len(names) + 1 or accounts.pop():
        raise OSError(f'cannot tell which accounts the destinations are: '
                      f'{result.stderr.decode(errors="replace").strip()}')
    # It becomes part of a folder's name: one that could not be keeps the name as it is.
    return {name: account if is_usable_account(account) else name
            for name, account in zip(names, accounts)}


def recorded_destinations(source):
    """The destinations under which earlier runs kept records of a source account's pairs."""
    prefix = f'Account-{source}{PAIR_ARROW}'
    try:
        entries = os.listdir(DATA_DIR)
    except FileNotFoundError:
        return []
    return [entry[len(prefix):] for entry in entries
            if entry.startswith(prefix) and is_usable_account(entry[len(prefix):])
            and os.path.isdir(os.path.join(DATA_DIR, entry))]


def records_options(pairs):
    """For each (source, destination), the options that name its records: `records`, the pair with
    its destination's canonical name, under which they are kept, and `earlier_records`, the pairs of
    one source and another spelling of the account, under which an earlier release kept them."""
    recorded = {source: recorded_destinations(source) for source in {pair[0] for pair in pairs}}
    canonical = canonical_accounts([destination for source, destination in pairs] +
                                   [name for names in recorded.values() for name in names])
    options = {}
    for source, destination in pairs:
        account = canonical[destination]
        earlier = sorted(name for name in recorded[source] if canonical[name] == account)
        # The spelling of the list first: that of the release before is the likeliest.
        earlier.sort(key=lambda name: name != destination)
        options[(source, destination)] = {
            'records': f'{source}{PAIR_ARROW}{account}',
            'earlier_records': json.dumps([f'{source}{PAIR_ARROW}{name}' for name in earlier])}
    return options


def task_sections(master, stored_password):
    task = read_json('config', {})
    server = task.get('server_setting', {})
    filters = task.get('filter_setting', {})
    source_options = {
        'type': 'IMAP', 'readonly': True, 'sync_deletes': False,
        **server_options(server.get('addr', ''), server.get('port', 0),
                         server.get('use_ssl', False), server.get('verify_ssl_cert', True)),
        **filter_options(server, filters)}
    destination_options = {
        'type': 'IMAP', 'starttls': False, **server_options('127.0.0.1', 143, False, False)}
    # The server is asked for what is smaller than this, in bytes.
    limit = filters.get('size_limit', 0) * 1024 + 1
    account_options = {'maxsize': limit} if filters.get('enable_size_limit') else {}

    sections = {}
    unusable = []
    arrowed = []
    users = []
    for user in read_json('user_list', []):
        source, destination = user.get('src_acnt', ''), user.get('dest_acnt', '')
        pair = f'{source}->{destination}'
        if not is_usable_account(source) or not is_usable_account(destination):
            unusable.append(pair)
        # A pair is named at its first arrow: "a->b" into "c" would share the name of "a" into
        # "b->c", and one section would silently stand for both.
        elif PAIR_ARROW in source:
            arrowed.append(pair)
        else:
            users.append(user)
    records = records_options([(user['src_acnt'], user['dest_acnt']) for user in users])
    for user in users:
        source, destination = user['src_acnt'], user['dest_acnt']
        pair = f'{source}->{destination}'
        login, password = source_login(server, user)
        # The password is the pair's: one source account can be in several pairs, and it names
        # their common repository.
        sections[f'Account {pair}'] = {'remoterepository': f'remote-{source}',
                                       'localrepository': f'local-{destination}',
                                       'source_password': password, **account_options,
                                       **records[(source, destination)]}
        sections[f'Repository remote-{source}'] = {**source_options, **login}
        sections[f'Repository local-{destination}'] = {
            **destination_options, **master_login(master, stored_password, destination)}
    return {TASK_SECTION: {'unusable_pairs': json.dumps(unusable),
                           'arrowed_pairs': json.dumps(arrowed), **obstacles(task, server)},
            **sections}


def escape(value):
    """A reader ends a line at a carriage return too, but configparser indents after line feeds
    only. What follows would be an option of its own, and some options are commands."""
    return str(value).replace('%', '%%').replace('\r', '\n')


def write_config(sections, timeout_seconds):
    general = {'metadata': DATA_DIR, 'socktimeout': timeout_seconds, 'dry-run': False}
    config = configparser.ConfigParser()
    for name, options in {'general': general, **sections}.items():
        config[name] = {key: escape(value) for key, value in options.items()}
    text = io.StringIO()
    config.write(text)
    replace_file('offlineimap.conf', text.getvalue(), 0o600)


def main(arguments):
    try:
        options, (name,) = getopt.getopt(arguments, 'ca:p:sS')
        options = dict(options)
        server = options and server_options(options['-a'], int(options['-p']), '-s' in options,
                                            '-S' not in options)
    except (getopt.GetoptError, KeyError, ValueError):
        sys.exit(__doc__)
    if name in ('', '.', '..') or '/' in name or bool(options) != ('-c' in options):
        sys.exit(__doc__)

    try:
        if server:
            enter_task(f'{TESTS_DIR}/{name}')
            write_config({SERVER_SECTION: server}, timeout_seconds=15)
        else:
            master, stored_password = sys.stdin.read().splitlines()
            enter_task(f'{TASKS_DIR}/{name}')
            write_config(task_sections(master, stored_password), timeout_seconds=120)
    except (OSError, ValueError) as error:
        sys.exit(f'genOfflineimapConfig.py: {name}: {error}')


if __name__ == '__main__':
    main(sys.argv[1:])
