// Hooks, package tools and daemons.

#pragma once

#include <string>

// Runs, in name order and without arguments, each regular file of `directory` that root owns.
// `directory` ends in "/". Returns 0 whatever the hooks did, or -1 if it cannot be listed.
int ExecHookInDir(const std::string& directory);

// Runs the package's login map generator. Returns its exit status, or -1 if it did not start.
int GenLoginMap(const std::string& unused);

// Has the cluster script, as root, prepare the package's share. Returns its exit status or -1.
int prepareOrvexaShareEnv(const std::string& argument);

// Makes the caller the one daemon of `pid_file`: asks the previous one to end and gives it two
// seconds (a process that the file names counts as the previous one only if it runs as the caller's
// effective user and by the caller's program name), detaches unless `foreground`, and writes the
// pid file. Unless `keep_descriptors`, detaching points the standard streams at /dev/null. Returns
// 0 or -1.
int ProcessEnvInit(const char* pid_file, bool foreground, bool keep_descriptors);

// Whether this node has the 384 MiB of memory that a virus scanner needs.
bool IsSupportAntiVirus();
