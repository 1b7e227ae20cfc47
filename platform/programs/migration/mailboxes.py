"""offlineimap, fitted to a one-way import that changes nothing and loses nothing.

Importing this module puts the fittings in place. Each says what offlineimap would do without it."""

import contextlib
import datetime
import email.parser
import hashlib
import json
import logging
import math
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import types

import imaplib2

sys.path.insert(0, '/usr/share/offlineimap3')
import offlineimap


class WrongVersion(Exception):
    """The installed offlineimap is not the one that these fittings were made for."""


# The fittings below replace internals of these, which change between releases without notice. A
# replacement that missed its target would silently leave offlineimap's own behaviour in place.
MADE_FOR = {offlineimap: '8.0.0', imaplib2: '3.05'}


def check_versions():
    for module, version in MADE_FOR.items():
        installed = getattr(module, '__version__', 'of an unknown version')
        if installed != version:
            raise WrongVersion(f'The import is made for {module.__name__} {version}, '
                               f'and {module.__name__} {installed} is installed')


check_versions()

from offlineimap import OfflineImapError, accounts, imaplibutil, imaputil, mbnames
from offlineimap import globals as offlineimap_globals
from offlineimap.CustomConfig import CustomConfigParser
from offlineimap.folder.Base import BaseFolder
from offlineimap.folder.IMAP import IMAPFolder
from offlineimap.folder.UIDMaps import MappedIMAPFolder
from offlineimap.repository.IMAP import IMAPRepository
from offlineimap.repository.LocalStatus import LocalStatusRepository
from offlineimap.ui import setglobalui
from offlineimap.ui.UIBase import UIBase

from task_files import PAIR_ARROW, SERVER_SECTION, TASK_UTIL

# What such folders are called on servers that do not mark them.
USE_BY_NAME = {
    'trash': '\\trash', 'deleted items': '\\trash', 'deleted messages': '\\trash',
    'junk': '\\junk', 'junk e-mail': '\\junk', 'junk email': '\\junk', 'spam': '\\junk',
    'bulk mail': '\\junk', 'archive': '\\archive', 'archives': '\\archive',
}

DESTINATION_SEPARATOR = '/'


def quote(name):
    """A folder's name in a command. offlineimap quotes only some of those that need it."""
    return '"%s"' % re.sub(r'["\\]', r'\\\g<0>', name)


def readable(name):
    try:
        return imaputil.IMAP_utf8(name)
    except ValueError:
        return name


def fit(owner, name, replacement):
    """Replaces an attribute that must be there already."""
    if not hasattr(owner, name):
        raise WrongVersion(f'The import is made for another offlineimap: {name} is missing from '
                           f'{getattr(owner, "__name__", type(owner).__name__)}')
    setattr(owner, name, replacement)


def received_time(response):
    """The INTERNALDATE of a FETCH response. offlineimap takes every zone for an eastern one."""
    try:
        date = re.search(rb'INTERNALDATE " ?([^"]*)"', response)[1].decode()
        return int(datetime.datetime.strptime(date, '%d-%b-%Y %H:%M:%S %z').timestamp())
    except (TypeError, ValueError):
        return None


MONTHS = ('Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec')


def internal_date(received):
    """An APPEND's date-time for a time in Unix seconds, or None for the server's own time, when it
    has no four-digit year. offlineimap gives None for any time before 1981 (failing on the way),
    and the message would be dated at its import."""
    try:
        moment = datetime.datetime.fromtimestamp(received, datetime.timezone.utc)
    except (OverflowError, OSError, ValueError):
        return None
    if moment.year < 1000:
        return None
    return f'"{moment.day:02}-{MONTHS[moment.month - 1]}-{moment.year} {moment:%H:%M:%S} +0000"'


class TlsSocket(ssl.SSLSocket):
    """A connection reads in one thread and writes in another, and OpenSSL breaks if they meet."""

    _turn = threading.Lock()

    def _in_turn(self, operation, *arguments):
        self.setblocking(False)
        while True:
            waiting = select.poll()
            try:
                with self._turn:
                    return operation(*arguments)
            except ssl.SSLWantReadError:
                waiting.register(self, select.POLLIN)
            except ssl.SSLWantWriteError:
                waiting.register(self, select.POLLOUT)
            waiting.poll()

    def read(self, *arguments):
        return self._in_turn(super().read, *arguments)

    def send(self, *arguments):
        return self._in_turn(super().send, *arguments)


def start_tls(connection):
    """Verifies as browsers do, or not at all. offlineimap accepts no certificate that is for an IP
    address or lacks a common name."""
    if connection.ca_certs:
        context = ssl.create_default_context()
    else:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    context.sslsocket_class = TlsSocket
    connection.sock = context.wrap_socket(connection.sock, server_hostname=connection.host)
    connection.read_fd = connection.sock.fileno()


class Refused(OfflineImapError):
    """The destination would not save one message. It costs that message only."""

    def __init__(self, reason):
        super().__init__(reason, OfflineImapError.ERROR.MESSAGE)


# imaplib2 sends a message with every line end as CRLF, a lone CR included, and the message would
# arrive changed. A lone LF is what a server stores as a line end, so only that is completed.
LINE_END = re.compile(rb'\r?\n')


def as_sent(message):
    """A message's bytes as an APPEND sends them, and a FETCH of its BODY[] returns them."""
    return LINE_END.sub(b'\r\n', message)


class PlainConnection(imaplibutil.WrappedIMAP4):
    """For STARTTLS, the reading thread is told to read byte by byte and to end after a line. Told
    too early, it would end after the line before, and nobody would read the server's answer."""

    _last_read_size = None
    TerminateReader = property(lambda self: self._last_read_size == 1, lambda self, value: None)
    mapCRLF_cre = LINE_END

    def read(self, size):
        self._last_read_size = size
        return super().read(size)

    def append(self, *arguments, **options):
        """offlineimap takes a refusal of one message for a failure of the whole account."""
        result, data = super().append(*arguments, **options)
        if result == 'NO':
            raise Refused(b' '.join(filter(None, data)).decode(errors='replace'))
        return result, data

    def _append_untagged(self, typ, dat):
        """imaplib2 starts a new entry for each response that follows one of another kind, and
        looks through all entries before each command. Nobody takes the EXISTS and RECENT that
        answer each APPEND, so each message saved would cost more than the one before. One entry
        of each kind holds all its responses, in order, as imaplib2's readers join them anyway."""
        with self.commands_lock:
            for kind, responses in self.untagged_responses:
                if kind == typ:
                    responses.append(b'' if dat is None else dat)
                    return
            self.untagged_responses.append([typ, [b'' if dat is None else dat]])


class VerbatimParser:
    """Passes a message on byte for byte. offlineimap takes it apart and puts it together again,
    which breaks signatures and fails on malformed mail."""

    @staticmethod
    def parsebytes(raw):
        header = re.split(rb'\r?\n\r?\n', raw, maxsplit=1)[0]
        message = email.parser.BytesHeaderParser().parsebytes(header)
        message.defects.clear()
        message.as_bytes = lambda policy: raw
        return message


class SourceFolder(IMAPFolder):
    def __init__(self, *arguments):
        super().__init__(*arguments)
        self.parser['8bit-RFC'] = VerbatimParser

    def get_uidvalidity(self):
        """offlineimap opens the folder for writing here, after which its mail is no longer new."""
        connection = self.imapserver.acquireconnection()
        try:
            connection.select(self.getfullIMAPname(), readonly=True, force=True)
            return int(connection.response('UIDVALIDITY')[1][-1])
        finally:
            self.imapserver.releaseconnection(connection)

    def _fetch_from_imap(self, uids, retry_num=1):
        # The one error that offlineimap reports here, and does not raise, is the retry.
        with retries_as_warnings(self, lambda error: True):
            return super()._fetch_from_imap(uids, retry_num)

    def copymessageto(self, uid, dstfolder, statusfolder, register=1):
        interface = self.ui

        def refused(error, text):
            folder = readable(self.getname())
            interface.lost(f'The message with UID {uid} in the folder "{folder}" was not '
                           f'imported: the destination refused it: {error}')

        with retries_as_warnings(self, lambda error: isinstance(error, Refused), refused):
            super().copymessageto(uid, dstfolder, statusfolder, register)

    def cachemessagelist(self, min_date=None, min_uid=None):
        super().cachemessagelist(min_date, min_uid)
        first = self.repository.getconffloat('received_from', -math.inf)
        last = self.repository.getconffloat('received_until', math.inf)
        self.messagelist = {uid: message for uid, message in self.messagelist.items()
                            if message['time'] is None or first <= message['time'] <= last}


class DestinationFolder(MappedIMAPFolder):
    def __init__(self, *arguments):
        super().__init__(*arguments)
        # offlineimap forgets that it copied what it does not list, and would copy it again.
        fit(self._mb, 'getmaxsize', lambda: None)
        fit(self._mb, '_IMAPFolder__getmessageinternaldate', self._received)
        fit(self._mb, 'savemessage', self._save)

    def _save(self, *arguments):
        with retries_as_warnings(self._mb, lambda error: isinstance(error, imaplib2.IMAP4.abort)):
            return IMAPFolder.savemessage(self._mb, *arguments)

    # The map of copied messages is written once the server has answered an APPEND. A process that
    # is killed before then would copy that message again, so it is noted first, and looked for
    # among the messages that the map does not know at the next run.

    def _sending_file(self):
        return self._getmapfilename() + '.sending'

    def savemessage(self, uid, message, flags, received):
        if uid in self.r2l or uid < 0:
            return super().savemessage(uid, message, flags, received)
        sent = as_sent(message.as_bytes(self.policy['8bit-RFC']))
        note = {'uid': uid, 'size': len(sent), 'sha256': hashlib.sha256(sent).hexdigest()}
        if sent.endswith(b'\r'):
            self.ui.report(f'The message with UID {uid} in the folder "{readable(self.getname())}" '
                           f'ends in a lone carriage return, which the destination does not keep')
        # In one write: a kill before it leaves a note that is empty, and no APPEND has begun then.
        with open(self._sending_file(), 'w') as file:
            file.write(json.dumps(note))
        self._adding = uid
        try:
            return super().savemessage(uid, message, flags, received)
        finally:
            self._adding = None
            os.unlink(self._sending_file())

    # offlineimap writes the whole map again for each message that it copies, so that a message
    # would cost more the fuller its folder is. The line of a message that is added is appended.
    # A crash can cut that line short: it is dropped, and the note above finds the message.

    _adding = None

    def _savemaps(self):
        added = next(reversed(self.diskl2r.items()), None)
        if self.dryrun or self._adding is None or added is None or added[1] != self._adding:
            return super()._savemaps()
        with open(self._getmapfilename(), 'a') as file:
            file.write('%d:%d\n' % added)
            file.flush()
            if self.dofsync():
                os.fsync(file.fileno())

    def _loadmaps(self):
        with contextlib.suppress(FileNotFoundError), open(self._getmapfilename(), 'rb+') as file:
            lines = file.read()
            if not lines.endswith(b'\n'):
                file.truncate(lines.rfind(b'\n') + 1)
        return super()._loadmaps()

    def cachemessagelist(self, min_date=None, min_uid=None):
        super().cachemessagelist(min_date, min_uid)
        try:
            with open(self._sending_file()) as file:
                note = json.loads(file.read() or 'null')
        except FileNotFoundError:
            return
        copied = self._find_copy(note) if note and note['uid'] not in self.r2l else None
        if copied is not None:
            with self.maplock:
                del self.r2l[self.l2r[copied]]
                self.l2r[copied] = self.diskl2r[copied] = note['uid']
                self.r2l[note['uid']] = self.diskr2l[note['uid']] = copied
                self._savemaps()
        os.unlink(self._sending_file())

    def _find_copy(self, note):
        """The UID at the destination of the noted message, or None if it did not arrive."""
        unknown = [local for local, source in self.l2r.items() if source < 0]
        if not unknown:
            return None
        server = self._mb.imapserver
        connection = server.acquireconnection()
        try:
            connection.select(self._mb.getfullIMAPname(), readonly=True, force=True)
            sizes = self._fetch(connection, unknown, 'RFC822.SIZE')
            for local in (local for local, size in sizes.items() if size == str(note['size'])):
                body = self._fetch(connection, [local], 'BODY.PEEK[]').get(local)
                if body is not None and hashlib.sha256(body).hexdigest() == note['sha256']:
                    return local
        finally:
            server.releaseconnection(connection)
        return None

    @staticmethod
    def _fetch(connection, uids, item):
        """Maps each UID to the item: a literal's bytes, or else the item's text."""
        result, data = connection.uid('fetch', imaputil.uid_sequence(uids), f'({item})')
        if result != 'OK':
            raise OfflineImapError(f'Cannot look for a message: {data}',
                                   OfflineImapError.ERROR.FOLDER)
        found = {}
        for entry in data:
            line, literal = entry if isinstance(entry, tuple) else (entry, None)
            if not isinstance(line, bytes):
                continue
            uid = re.search(rb'\bUID (\d+)', line)
            if uid is None:
                continue
            if literal is None:
                value = re.search(rb'RFC822\.SIZE (\d+)', line)
                literal = value and value[1].decode()
            found[int(uid[1])] = literal
        return found

    def _received(self, message, received):
        """The source's INTERNALDATE, or the Date header's when the source gave none."""
        if received is None:
            received = self._mb.get_message_date(message)
        return None if received is None else internal_date(received)


class Records:
    """Where a pair keeps its records of what it copied: under its name with the canonical name of
    its destination account (option `records`). Under another spelling of that account, the pair
    would copy its whole mailbox again. An earlier release kept them under the pair's name as it
    was spelled (option `earlier_records`, a list of such names): the first of these that has
    records is taken over, as long as the pair has none of its own."""

    def __init__(self, account):
        self.metadata = account.getconfig().getmetadatadir()
        self.pair = account.getconf('records', account.getname())
        self.earlier = next((pair for pair in json.loads(account.getconf('earlier_records', '[]'))
                             if pair != self.pair and self._has_records(pair)), None)
        if self._has_records(self.pair):
            self.earlier = None

    def status_dir(self, pair):
        return os.path.join(self.metadata, f'Account-{pair}', 'LocalStatus-sqlite')

    def _has_records(self, pair):
        with contextlib.suppress(FileNotFoundError):
            return bool(os.listdir(self.status_dir(pair)))
        return False

    def repository_dir(self, repository, pair):
        # The source's repository is named after the source account, which all these pairs share.
        name = repository.getname()
        if isinstance(repository, Destination):
            name = 'local-' + pair.split(PAIR_ARROW, 1)[1]
        return os.path.join(self.metadata, f'Repository-{name}')

    def pair_dir(self, repository, kind):
        """A repository's folder of records of one `kind` ("UIDMapping" or "FolderValidity") for
        the pair. An account can be in several pairs. If these shared their records, one source's
        message would pass for copied because another's has the same number."""
        new = self._pair_dir(repository, kind, self.pair)
        if self.earlier is not None:
            self._take_over(self._pair_dir(repository, kind, self.earlier), new)
        os.makedirs(new, exist_ok=True)
        return new

    def _pair_dir(self, repository, kind, pair):
        digest = hashlib.sha256(pair.encode(errors='surrogateescape')).hexdigest()[:16]
        return os.path.join(self.repository_dir(repository, pair), kind, digest)

    def take_over_status(self):
        """Last of all: until the status is taken over, the earlier records count as not taken."""
        if self.earlier is not None:
            self._take_over(self.status_dir(self.earlier), self.status_dir(self.pair))

    @staticmethod
    def _take_over(earlier, new):
        """Folders of records are made before anything is recorded in them: an empty one is as
        good as none."""
        if not os.path.isdir(earlier):
            return
        with contextlib.suppress(OSError):
            os.rmdir(new)
        if not os.path.exists(new):
            os.makedirs(os.path.dirname(new), exist_ok=True)
            os.rename(earlier, new)


class Repository(IMAPRepository):
    def __init__(self, name, account):
        super().__init__(name, account)
        records = Records(account)
        self.mapdir = records.pair_dir(self, 'UIDMapping')
        self.uiddir = records.pair_dir(self, 'FolderValidity')
        fit(self.imapserver, 'releaseconnection', self._release_once)

    def _release_once(self, connection, drop_conn=False):
        """offlineimap releases a dropped connection a second time when it cannot make a new one.
        That fails with its lock held, and the import would wait for the lock forever. Connections
        are used by one thread, so none can be released between the look and the release."""
        server = self.imapserver
        with server.connectionlock:
            assigned = connection in server.assignedconnections
        if assigned:
            type(server).releaseconnection(server, connection, drop_conn)

    def get_remote_identity(self):
        """As a text: offlineimap makes bytes of it that it then cannot send."""
        return self.getconf('remote_identity', None)

    def stored_password(self):
        return self.getconf('stored_password', None)

    def getpassword(self):
        stored = self.stored_password()
        if not stored:
            raise OfflineImapError('there is no password', OfflineImapError.ERROR.REPO)
        result = subprocess.run([TASK_UTIL, 'decrypt'], input=stored.encode(), capture_output=True)
        if result.returncode != 0:
            raise OfflineImapError('the password cannot be deciphered', OfflineImapError.ERROR.REPO)
        return result.stdout.decode(errors='replace')

    def connect(self):
        # Beforehand: offlineimap asks in mid-login, and a failure would leave that half done.
        self.imapserver.goodpassword = self.imapserver.password = self.getpassword()
        super().connect()


class Source(Repository):
    def __init__(self, name, account):
        super().__init__(name, account)
        self.nametrans = self._destination_name

    def stored_password(self):
        # The pair's: the pairs of one source account share its repository, and may each have
        # another password.
        return self.getaccount().getconf('source_password', None)

    def getfoldertype(self):
        return SourceFolder

    def getfolders(self):
        """The folders to import. offlineimap drops their attributes, which the filters need."""
        if self.folders is None:
            self.connect()
            listed = self._list()
            skipped = tuple(name + self.getsep() for name, attributes in listed.items()
                            if self._has_skipped_use(name, attributes))
            self.folders = self._without_clashes(
                name for name, attributes in sorted(listed.items())
                if not attributes & {'\\noselect', '\\nonexistent'}
                and not (name + self.getsep()).startswith(skipped)
                and self._without_prefix(name) and self._passes_keywords(name))
        return self.folders

    def _list(self):
        """Maps each folder's name to its attributes."""
        connection = self.imapserver.acquireconnection()
        try:
            result, lines = connection.list('""', '"*"')
        finally:
            self.imapserver.releaseconnection(connection)
        if result != 'OK':
            raise OfflineImapError(f'Cannot list the folders: {lines}', OfflineImapError.ERROR.REPO)
        listed = {}
        for line in filter(None, lines):
            line, literal = line if isinstance(line, tuple) else (line, None)
            attributes, _, name = imaputil.imapsplit(line.decode('latin-1'))
            name = imaputil.dequote(name) if literal is None else literal.decode('latin-1')
            # It becomes part of a command to the local server, and must not be able to end it.
            if name.isascii() and name.isprintable():
                listed[name] = set(attributes.strip('()').lower().split())
            else:
                self.ui.error(f'The folder {name!a} is skipped: its name is not valid')
        return listed

    def _without_prefix(self, name):
        """Nothing for a folder outside the path prefix. The inbox never is."""
        prefix = self.getconf('path_prefix', '').rstrip(self.getsep())
        if not prefix or name.upper() == 'INBOX':
            return name
        prefix = imaputil.utf8_IMAP(prefix) + self.getsep()
        return name[len(prefix):] if name.startswith(prefix) else None

    def _destination_name(self, name):
        """Still with the source's separator, which offlineimap replaces."""
        levels = self._without_prefix(name).split(self.getsep())
        if levels[0].upper() == 'INBOX':
            levels[0] = 'INBOX'
        return self.getsep().join(level.replace(DESTINATION_SEPARATOR, '_') for level in levels)

    def _has_skipped_use(self, name, attributes):
        plain = (self._without_prefix(name) or '').lower().removeprefix('inbox' + self.getsep())
        uses = attributes | {USE_BY_NAME.get(plain)}
        return not uses.isdisjoint(json.loads(self.getconf('skipped_uses')))

    def _passes_keywords(self, name):
        def mentions(option):
            return any(word and word.casefold() in readable(name).casefold()
                       for word in json.loads(self.getconf(option)))

        if self.getconf('keywords', None) is None:
            return True
        named = mentions('keywords') and not mentions('keyword_exceptions')
        return named != self.getconfboolean('keywords_exclude')

    def _without_clashes(self, names):
        """offlineimap keeps one record for "a/b" and "a.b", and would silently skip messages."""
        folders = {}
        for name in names:
            folder = self.getfolder(quote(name))
            other = folders.setdefault(folder.getvisiblename().replace(self.getsep(), '.'), folder)
            if other is not folder:
                self.ui.error(f'The folder "{readable(name)}" is skipped: its name is too like '
                              f'"{readable(other.getname())}". Rename it on the source server')
        return list(folders.values())


class Destination(Repository):
    def getfoldertype(self):
        return DestinationFolder

    def getfolders(self):
        if self.imapserver.delim is None:
            try:
                self.connect()
            except Exception:
                # Dovecot was only asked to reload, and looks for new master users once a second.
                time.sleep(2)
                self.connect()
        return super().getfolders()

    def makefolder(self, foldername):
        """Subscribes too, or mail programs hide the folder. A refusal costs only this folder."""
        connection = self.imapserver.acquireconnection()
        try:
            result, reason = connection.create(quote(foldername))
            if result == 'OK':
                connection.subscribe(quote(foldername))
            else:
                self.ui.error(f'Cannot create the folder "{readable(foldername)}": {reason}')
        finally:
            self.imapserver.releaseconnection(connection)


class Status(LocalStatusRepository):
    """The record of which messages were copied, kept as Records says."""

    def __init__(self, name, account):
        self._records = Records(account)
        self._records.take_over_status()
        super().__init__(name, account)

    def setup_backend(self, backend):
        super().setup_backend(backend)
        if backend == 'sqlite':
            self.root = self._records.status_dir(self._records.pair)
            os.makedirs(os.path.dirname(self.root), exist_ok=True)


def make_repository(account, kind):
    if kind == 'remote':
        return Source(account.getconf('remoterepository'), account)
    local = Destination if kind == 'local' else Status
    return local(account.getconf('localrepository'), account)


class RetriesAsWarnings:
    """The interface it wraps, but for the errors that `is_retry` picks, which are warnings: given
    to `warn(error, text)`, or else to the interface's own."""

    def __init__(self, interface, is_retry, warn=None):
        self._interface = interface
        self._is_retry = is_retry
        self._warn = warn or (lambda exc, msg: interface.warn(f'{msg}: {exc}' if msg else exc))

    def __getattr__(self, name):
        return getattr(self._interface, name)

    def error(self, exc, exc_traceback=None, msg=None):
        if self._is_retry(exc):
            self._warn(exc, msg)
        else:
            self._interface.error(exc, exc_traceback, msg)


@contextlib.contextmanager
def retries_as_warnings(folder, is_retry, warn=None):
    """offlineimap reports a retry after a dropped connection as an error, also when the retry
    succeeds. It is a warning: what no retry brings is raised, and is then the error."""
    interface = folder.ui
    folder.ui = RetriesAsWarnings(interface, is_retry, warn)
    try:
        yield
    finally:
        folder.ui = interface


class Interface(UIBase):
    """Tells a listener what happens: to its error(text), warning(text) and folder(name)."""

    def __init__(self, config, listener):
        self.listener = listener
        super().__init__(config, logging.CRITICAL)

    def setup_consolehandler(self):
        return logging.NullHandler()

    def error(self, exc, exc_traceback=None, msg=None):
        self.listener.error(f'{msg}: {exc}' if msg else str(exc))

    def warn(self, msg, minor=0):
        self.listener.warning(str(msg))

    def report(self, text):
        """Tells the administrator of one message that arrived changed."""
        self.listener.warning(text, shown=True)

    def lost(self, text):
        """Tells the administrator of one message that did not arrive. Until it does, the import
        is not complete."""
        self.listener.error(text)

    def syncingfolder(self, srcrepos, srcfolder, destrepos, destfolder):
        self.listener.folder(readable(srcfolder.getname()))

    def validityproblem(self, folder):
        """offlineimap says that it skips the folder, and goes on with the wrong numbers."""
        raise OfflineImapError('its messages have been renumbered since the last run',
                               OfflineImapError.ERROR.FOLDER)


# Every status, map and validity file of a folder is named after it, with a suffix of up to eight
# characters such as "-journal". offlineimap would fail a folder, and the first time its whole
# account, whose name is too long for that. Each such name is cut and told apart by a digest; others
# stay, and so do the files that earlier runs wrote for them.
LONGEST_BASENAME = 255 - len('-journal')


def short_basename(folder):
    name = whole_basename(folder)
    if len(name.encode(errors='surrogateescape')) <= LONGEST_BASENAME:
        return name
    digest = hashlib.sha256(name.encode(errors='surrogateescape')).hexdigest()
    return f'{name[:LONGEST_BASENAME - len(digest) - 1]}~{digest}'


whole_basename = BaseFolder.getfolderbasename
fit(BaseFolder, 'getfolderbasename', short_basename)
fit(accounts, 'Repository', make_repository)
fit(imaplibutil, 'Internaldate2epoch', received_time)
fit(imaplibutil, 'WrappedIMAP4', PlainConnection)
fit(imaplib2.IMAP4, 'ssl_wrap_socket', start_tls)
# offlineimap's own refuses to leave a certificate unverified.
fit(imaplibutil.WrappedIMAP4_SSL, 'open', imaplib2.IMAP4_SSL.open)
fit(imaputil, 'foldername_to_imapname', quote)


class Mailboxes:
    """The pairs of accounts of one configuration. One to a process."""

    def __init__(self, path, listener):
        self.config = CustomConfigParser()
        with open(path, errors='surrogateescape') as file:
            self.config.read_file(file)
        interface = Interface(self.config, listener)
        setglobalui(interface)
        mbnames.init(self.config, interface, False)
        offlineimap_globals.set_options(types.SimpleNamespace(singlethreading=True))
        socket.setdefaulttimeout(self.config.getint('general', 'socktimeout'))
        # offlineimap misstates the offset of some zones when it dates a message.
        os.environ['TZ'] = 'UTC'
        time.tzset()

    def pairs(self):
        return accounts.getaccountlist(self.config)

    def copy(self, pair):
        """Most errors go to the listener; some are raised."""
        accounts.SyncableAccount(self.config, pair).syncrunner()

    def stop_copying(self):
        """Has copy() return after the message that it is at."""
        accounts.Account.abort_NOW_signal.set()

    def log_in(self, pair):
        """Raises unless the pair's source account can log in."""
        source = make_repository(accounts.Account(self.config, pair), 'remote')
        source.connect()
        source.dropconnections()

    def reach_server(self):
        """Raises unless an IMAP server answers."""
        server = self.config[SERVER_SECTION]
        address = server['remotehost'], server.getint('remoteport')
        options = {'af': socket.AF_UNSPEC, 'use_socket': socket.socket,
                   'timeout': socket.getdefaulttimeout()}
        if server.getboolean('ssl'):
            options['ca_certs'] = server.get('sslcacertfile')
            imaplibutil.WrappedIMAP4_SSL(*address, **options).logout()
        else:
            PlainConnection(*address, **options).logout()
