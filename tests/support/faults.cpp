#include "support/faults.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>

#include "support/files.h"
#include "support/process.h"
#include "support/system.h"

namespace sandbox {
namespace {

// A new directory that is no part of the tree under test.
std::string ScratchDirectory() {
  char path[] = "/.node/XXXXXX";
  Must(mkdtemp(path) ? chmod(path, 0755) : -1, "mkdtemp");
  return path;
}

int Resize(const std::string& tmpfs, const std::string& size) {
  return mount(nullptr, tmpfs.c_str(), nullptr, MS_REMOUNT, ("size=" + size).c_str());
}

}  // namespace

FakeProgram::FakeProgram(const std::string& path, const std::string& script) : path_(path) {
  const std::string scratch = ScratchDirectory();
  // Under its own name, by which some programs decide what to do.
  real_ = scratch + path.substr(path.rfind('/'));
  record_ = scratch + "/.calls";
  WriteFile(record_, "");
  Must(chmod(record_.c_str(), 0666), record_);
  if (Exists(path)) MustRun({"mv", path, real_});

  // A call is recorded as its argument count and its arguments, each followed by a NUL.
  // With -p, bash keeps the effective ids it was started with.
  WriteFile(path, "#!/bin/bash -p\nREAL='" + real_ + "'\nprintf '%s\\0' $# \"$@\" >>" + record_ +
                      "\n" + script + "\n");
  Must(chmod(path.c_str(), 0755), path);
}

FakeProgram::~FakeProgram() {
  std::remove(path_.c_str());
  if (Exists(real_)) MustRun({"mv", real_, path_});
}

std::vector<std::vector<std::string>> FakeProgram::Calls() const {
  const std::string record = ReadFile(record_);
  size_t position = 0;
  const auto next_field = [&] {
    std::string field = record.substr(position, record.find('\0', position) - position);
    position += field.size() + 1;
    return field;
  };
  std::vector<std::vector<std::string>> calls;
  while (position < record.size()) {
    for (std::string& argument : calls.emplace_back(std::stoul(next_field()))) {
      argument = next_field();
    }
  }
  return calls;
}

FullDisk::FullDisk(const std::string& directory, size_t free_bytes) : directory_(directory) {
  const std::string disk = ScratchDirectory();
  Must(mount("tmpfs", disk.c_str(), "tmpfs", 0, nullptr), "mount " + disk);
  const std::string copy = disk + "/copy";
  MustRun({"cp", "-a", directory + "/.", copy});
  WriteFile(disk + "/filler", "to tmpfs, a size of 0 means no limit");

  struct statvfs usage;
  Must(statvfs(disk.c_str(), &usage), disk);
  const size_t used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize;
  Must(Resize(disk, std::to_string(used + free_bytes)), "resize " + disk);
  Must(mount(copy.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr), "mount " + directory);
}

FullDisk::~FullDisk() { Resize(directory_, "50%"); }

void LimitMemory() {
#ifndef __SANITIZE_ADDRESS__
  const rlimit limit = {1UL << 30, 1UL << 30};
  Must(setrlimit(RLIMIT_AS, &limit), "setrlimit");
#endif
}

}  // namespace sandbox
