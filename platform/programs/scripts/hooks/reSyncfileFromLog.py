#!/usr/bin/python3 -I
"""Has this node copy all settings from the backend again and take up the tasks that wait for it.

The dispatcher does just that whenever it starts.
"""

import subprocess
import sys

SCRIPTS = "/var/packages/Orvexa-Server/target/scripts"

if subprocess.call([f"{SCRIPTS}/ClusterDaemon.sh", "status"]) != 0:
    sys.exit("reSyncfileFromLog.py: the backend cannot be reached")
sys.exit(subprocess.call([f"{SCRIPTS}/cluster/dispatcher.sh", "restart"]))
