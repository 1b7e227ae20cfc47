#include <zarvtarnwell/platform/os/file_replacer.h>

#include <zarvtarnwell/platform/os/random.h>

#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace zarvtarnwell {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

// Not derived from the target's name: whoever lists files by prefix or suffix must not take it for
// one of them, and the target's name may be as long as a name can be.
std::string TemporaryName() { return ".tmp-" + SecureRandomString(12); }

FileReplacer::FileReplacer(const std::string& path, mode_t mode, const FileOwner& owner,
                           int directory)
    : prefix_(path.substr(0, path.rfind('/') + 1)),
      name_(path.substr(prefix_.size())),
      temp_name_(TemporaryName()) {
  directory_.Reset(openat(directory, (prefix_ + ".").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (directory_) {
    file_.Reset(openat(directory_.get(), temp_name_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0600));
  }
  temp_exists_ = static_cast<bool>(file_);
  if (!file_) {
    Fail(Step::kCreate);
  } else if (!owner.Apply(file_.get(), mode)) {
    Fail(Step::kOwner);
  }
}

FileReplacer::~FileReplacer() {
  const int saved_errno = errno;
  if (temp_exists_) unlinkat(directory_.get(), temp_name_.c_str(), 0);
  errno = saved_errno;
}

bool FileReplacer::ok() const {
  if (failed_step_ != Step::kNone) errno = error_;
  return failed_step_ == Step::kNone;
}

bool FileReplacer::Write(std::string_view data) {
  if (!ok()) return false;
  finished_ = false;
  if (buffer_.size() + data.size() <= kBufferSize) {
    buffer_ += data;
    return true;
  }
  return Flush() && (WriteAll(file_.get(), data) || Fail(Step::kWrite));
}

bool FileReplacer::Finish() {
  if (!ok()) return false;
  if (!finished_) finished_ = Flush() && (fsync(file_.get()) == 0 || Fail(Step::kWrite));
  return finished_;
}

bool FileReplacer::Commit() {
  if (!Finish()) return false;
  if (renameat(directory_.get(), temp_name_.c_str(), directory_.get(), name_.c_str()) != 0) {
    return Fail(Step::kRename);
  }
  temp_exists_ = false;
  SyncDirectory();
  return true;
}

bool FileReplacer::CommitIfAbsent() {
  if (!Finish()) return false;
  if (linkat(directory_.get(), temp_name_.c_str(), directory_.get(), name_.c_str(), 0) != 0) {
    return Fail(Step::kRename);
  }
  temp_exists_ = unlinkat(directory_.get(), temp_name_.c_str(), 0) != 0;
  SyncDirectory();
  return true;
}

bool FileReplacer::Fail(Step step) {
  failed_step_ = step;
  error_ = errno;
  return false;
}

bool FileReplacer::Flush() {
  if (!WriteAll(file_.get(), buffer_)) return Fail(Step::kWrite);
  buffer_.clear();
  return true;
}

// Makes the new name durable. The file is in place by now, so a failure here is not the caller's.
void FileReplacer::SyncDirectory() const {
  const UniqueFd readable(openat(directory_.get(), ".", O_RDONLY | O_CLOEXEC));
  if (readable) fsync(readable.get());
}

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode,
                 const FileOwner& owner) {
  FileReplacer file(path, mode, owner);
  return file.Write(content) && file.Commit();
}

}  // namespace zarvtarnwell
