// Copying files between this node and another host, with rsync over ssh, as root.
//
// The password reaches ssh in a short-lived file of mode 0600 that is named with the option -d; the
// host's /usr/bin/ssh must take that option.
//
// Each function returns rsync's exit status, or -1 if rsync was not run. It is not run for a host
// or user that rsync or ssh could read as something else, nor if "user@host:path" is longer than
// 511 bytes.

#pragma once

#include <string>
#include <vector>

// Copies from the host. `options` are further options for rsync.
int RsyncGetFile(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& remote_path, const std::string& local_path,
                 const std::vector<std::string>& options);

// Copies to the host.
int RsyncPushFile(const std::string& host, const std::string& user, const std::string& password,
                  const std::string& local_path, const std::string& remote_path);

// 0 if the remote path exists and can be read.
int RsyncStat(const std::string& host, const std::string& user, const std::string& password,
              const std::string& remote_path);

// Writes rsync's listing of a remote directory into `output_file`, down to `depth` levels (0: all).
// The listing replaces whatever was at that path, a link included, and a file that was there
// passes its owner and mode on; a device or a pipe there is refused. Returns 255 in place of -1,
// and if the listing could not be written.
int RsyncListFolder(const std::string& host, const std::string& user, const std::string& password,
                    const std::string& remote_directory, int depth, const std::string& output_file);

// 0 if the host's rsync daemon answers.
int RsyncServiceCheck(const std::string& host);
