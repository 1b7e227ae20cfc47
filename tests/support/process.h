// Running programs.

#pragma once

#include <string>
#include <vector>

namespace sandbox {

struct Outcome {
  int status;       // the exit status, or 128 plus the signal that ended the program
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program, found on the PATH, with `input` on its standard input. Returns when the program
// itself has ended, so it may leave a daemon behind; that dies with the node.
Outcome RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

// The same for a line of /bin/sh.
Outcome Shell(const std::string& line, const std::string& input = "");

// For what has to succeed: these return the standard output without its last newline, and throw,
// quoting what the program said, if the status is not 0.
//
//   EXPECT_EQ(MustRun({"postmap", "-q", "alice", table}), "OK");
std::string MustRun(const std::vector<std::string>& argv, const std::string& input = "");
std::string MustShell(const std::string& line, const std::string& input = "");

// How many processes that this node can see have `path` open: a process that waits for a file's
// lock has the file open while it waits, so this tells a waiter from one that never came.
int ProcessesWithOpen(const std::string& path);

}  // namespace sandbox
