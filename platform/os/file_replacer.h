// The one place that writes files.
//
// A reader, and a machine that loses power, sees the old file or the new one and nothing between.
// The content goes into a temporary file beside the target. That file is created exclusively under
// a random name, so a link planted in the directory is never followed, and it has its owner and
// mode before its first byte. It is synced and then renamed over the target, which replaces a link
// instead of writing through it. On failure the target is untouched and nothing is left behind.
//
//   FileReplacer file(path, 0644, kPackageUser);
//   for (const Row& row : rows) file.Write(row.line);
//   if (!file.Commit()) MAILLOG_ERR("write %s fail, %s", path, strerror(errno));

#pragma once

#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/file_owner.h>

#include <fcntl.h>

#include <string>
#include <string_view>

namespace zarvtarnwell {

// A hidden, random name for a file that is not ready yet.
std::string TemporaryName();

class FileReplacer {
 public:
  enum class Step { kNone, kCreate, kOwner, kWrite, kRename };

  // A relative `path` starts at `directory`: a caller that has checked a directory can make sure
  // that the file lands in that very one.
  FileReplacer(const std::string& path, mode_t mode, const FileOwner& owner = {},
               int directory = AT_FDCWD);
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;
  // Abandons the new content unless it was committed.
  ~FileReplacer();

  // The first failure sticks: from then on each of the following does nothing, sets errno to the
  // cause and returns false. Checking the last call is therefore enough.

  bool ok() const;
  // Appends to the new content. Small pieces are buffered.
  bool Write(std::string_view data);
  // Brings the content to disk, leaving only the rename to do. Files that belong together are all
  // finished before the first is committed.
  bool Finish();
  // Finishes the file and puts it in the target's place.
  bool Commit();
  // The same, but a target that exists stays (errno EEXIST).
  bool CommitIfAbsent();

  // For the caller's log line.
  Step failed_step() const { return failed_step_; }
  std::string temp_path() const { return prefix_ + temp_name_; }

  // The temporary file, for a caller that has more to set on it than owner and mode.
  int fd() const { return file_.get(); }

 private:
  bool Fail(Step step);
  bool Flush();
  void SyncDirectory() const;

  std::string prefix_;  // of the path, up to and including its last slash
  std::string name_;
  std::string temp_name_;
  std::string buffer_;
  UniqueFd directory_;
  UniqueFd file_;
  bool temp_exists_ = false;
  bool finished_ = false;
  Step failed_step_ = Step::kNone;
  int error_ = 0;
};

// Replaces a file with `content`. False, with errno set, if the old file still stands.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode,
                 const FileOwner& owner = {});

}  // namespace zarvtarnwell
