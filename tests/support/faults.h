// Faults made from outside the library.

#pragma once

#include <string>
#include <vector>

namespace sandbox {

// While it lives, a script that records its arguments stands in a program's place. The program
// need not exist; one that does is put back afterwards.
//
//   FakeProgram postmap("/usr/sbin/postmap", "echo broken >&2; exit 1");
//   EXPECT_EQ(Export(), -1);
//   EXPECT_THAT(postmap.Calls(), ElementsAre(ElementsAre("hash:/etc/table")));
class FakeProgram {
 public:
  // `script` is run by bash with the call's arguments and standard input. In it, "$REAL" is the
  // program that was there: `exec "$REAL" "$@"` only listens in.
  explicit FakeProgram(const std::string& path, const std::string& script = "exit 0");
  ~FakeProgram();
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;

  // The arguments of each call so far, without the program's name.
  std::vector<std::vector<std::string>> Calls() const;

 private:
  std::string path_;
  std::string real_;
  std::string record_;
};

// While it lives, a directory is on a disk that has `free_bytes` left (rounded up to whole pages).
// It keeps its content. Files can still be created, renamed and removed, as on a real full disk.
// Files that were opened before stay on the old disk.
class FullDisk {
 public:
  explicit FullDisk(const std::string& directory, size_t free_bytes = 0);
  // Makes room again. What was written meanwhile stays.
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  std::string directory_;
};

// For the process that calls it: a reader without a bound then fails with std::bad_alloc, and does
// not take the memory of the whole machine first. Call it in a Job. The sanitizers reserve more
// address space than this for themselves, so under them it does nothing.
void LimitMemory();

}  // namespace sandbox
