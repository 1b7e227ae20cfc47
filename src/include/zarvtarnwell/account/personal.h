// One account's forwarding and automatic replies.
//
//   Personal alice("alice");
//   if (!alice.isValid()) return Fail(alice.getErrKey());
//   alice.setForwardAddr("alice@example.org");
//   alice.setForward(true);
//   return alice.save();
//
// They are plain files in the account's mail directory: ".forward" for Postfix, ".vacation.msg" and
// ".<sender>.msg" for the vacation program. The account owns that directory and may have put
// anything there, so all work in it is done with the account's ids and groups, or not at all. Those
// belong to the whole process: no other thread may depend on them meanwhile. Only regular files of
// up to 16 MiB are read.
//
// A file that is written or removed here is so on the other nodes too. Unless said otherwise a
// result is 0; -1 with a log line and the old file in place; or, where a file is written, kNotSent
// with a log line if it was written here but not sent to the other nodes (a failure to have them
// remove a file is only logged).

#pragma once

#include <zarvtarnwell/platform/os/user.h>

#include <list>
#include <string>

class Personal {
 public:
  // The file was written here, but not sent to the other nodes.
  static constexpr int kNotSent = -2;

  // Reads the settings of an account, by its full name, and creates its mail directory if that is
  // missing. Nothing is read again later.
  explicit Personal(const std::string& user);

  // Whether construction succeeded. If not, every operation on a file fails, and the error key may
  // say why: "acc_type_unsupport" (a name of another account type) or "no_user_home".
  bool isValid() const { return valid_; }
  std::string getErrKey() const { return error_key_; }
  std::string getUser() const { return user_; }

  // The settings. They reach the disk with save().

  bool isEnabledForward() const { return forward_; }
  void setForward(bool enabled) { forward_ = enabled; }
  // Whether forwarded mail is also delivered to the account's own mailbox.
  bool isKeepCopy() const { return keep_copy_; }
  void setKeepCopy(bool enabled) { keep_copy_ = enabled; }
  // Addresses separated by commas. A text that holds a line break, or anything that Postfix might
  // take as a command, a file or an ":include:", is logged and changes nothing. So is one longer
  // than the 2,048 bytes that Postfix reads as one line, whose pieces it would take for
  // destinations of their own, and the line by which the file keeps a copy (a backslash and the
  // account's name), which would read back as that.
  std::string getForwardAddr() const { return forward_address_; }
  void setForwardAddr(const std::string& addresses);

  bool isEnabledReply() const { return reply_; }
  void setReply(bool enabled) { reply_ = enabled; }
  // The first and last moment of the replies, in seconds since the epoch; 0 or less for no bound.
  long GetReplyBeginTime() const { return reply_begin_; }
  void SetReplyBeginTime(long time) { reply_begin_ = time; }
  long GetReplyEndTime() const { return reply_end_; }
  void SetReplyEndTime(long time) { reply_end_ = time; }

  // Writes the forwarding file, or removes it if both forwarding and replies are off.
  int save();

  // The forwarding file

  // Writes the settings to `path`, and sends that as the account's forwarding file. A line that
  // Postfix would not read whole is refused (-1).
  int writeToFWD(const std::string& path);
  // Sets `address` to the first line of destinations in the file `path`, and `keep_copy` to true if
  // the line that keeps a copy stands before it. That line and the one that starts the vacation
  // program are known only in the form that save() gives them; any other line is a destination, or
  // a comment. What the file does not have is left as it is.
  int GetForwardAddress(const std::string& path, std::string& address, bool& keep_copy);
  // Takes both reply times from the line that starts the vacation program.
  void ParseReplyTime(const char* line);

  // Reply messages. A null `sender` means the default message; one that holds a slash is refused.

  // Empty for a sender that is refused.
  std::string getReplyFilePath(const char* sender) const;
  bool doesReplyFileExist(const char* sender) const;
  // A subject that holds a line break is refused.
  int WriteReplyContent(const char* sender, const std::string& subject, const std::string& body);
  // GetSubjectMsg on the sender's message. If there is none, 0 with both texts unchanged.
  int ReadReplyContent(const char* sender, std::string& subject, std::string& body) const;
  // Sets `subject` if the file has one, and appends the lines after it to `body`: each trimmed and
  // ended by CR LF, and one that begins with "#" emptied.
  int GetSubjectMsg(const std::string& path, std::string& subject, std::string& body) const;
  // The senders that have a message of their own, in byte order. A failure is logged and gives
  // none.
  std::list<std::string> GetReplyList() const;
  // Removes a sender's message, which need not exist.
  int RemoveReplySetting(const std::string& sender);

  // The cluster. A file's `type` is "forward", "vacation_msg" or "sender-<sender>".

  // "personal-<uid>-<type>".
  std::string ComposeBackendKey(const std::string& type) const;
  // Send a file to the other nodes, and have them delete one that was sent. Only a file that
  // belongs to the account is sent; SyncFile returns -1 with a log line if the push was refused.
  // DeleteFileWithKey returns 0.
  int SyncFile(const std::string& type, const std::string& path) const;
  int DeleteFileWithKey(const std::string& type) const;

  // For a node that receives the file of a backend key: creates the account's mail directory if it
  // is missing and, for a reply message, calls ResetVacationDB. The dispatcher has this done for
  // each file that it takes.
  static int UpdateFile(const std::string& key);

 private:
  bool Load();
  // Replaces a file of the account, and sends it.
  int WriteFile(const std::string& path, const std::string& content, const std::string& type) const;
  // 1 if the file was removed, 0 if there was none, or -1.
  int RemoveFile(const std::string& path) const;

  std::string error_key_;
  std::string user_;
  uid_t uid_ = -1;
  gid_t gid_ = -1;
  bool valid_ = true;
  std::string mail_dir_;
  bool forward_ = false;
  bool keep_copy_ = false;
  std::string forward_address_;
  bool reply_ = false;
  long reply_begin_ = -1;
  long reply_end_ = -1;
};

// Sets `path` to the file of a backend key in the mail directory `dir`. `type` is "forward",
// "vacation_msg" or "sender"; only the last needs the key. Returns 0, or -1 with a log line.
int GetFilePath(const std::string& key, const std::string& dir, const std::string& type,
                std::string& path);

// Makes the vacation program forget whom it has answered for the user with the mail directory
// `dir`.
void ResetVacationDB(const ZARVUSER* user, const std::string& dir);
