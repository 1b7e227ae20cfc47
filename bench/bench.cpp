/*
 * Gathers the rows that other files define, runs those whose name matches a regular expression,
 * and prints one table of the results. A row is measured in a node of its own, and its Timings
 * come back through a memory file, so a crash there costs one row and not the run. The exit status
 * is 0 if the chosen rows all ran, 1 if one failed or none matched, and 2 for wrong usage. A ratio
 * above its bound is marked in the table but leaves the status alone.
 */
#include "bench/bench.h"

#include <malloc.h>
#include <regex.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "support/files.h"
#include "support/node.h"

namespace bench {
namespace {

struct Entry {
  std::string work;
  std::string reference;
  double bound;
  std::function<void(Timings&)> measure;
};

using Line = std::array<std::string, 7>;

// Rows register while static objects are being constructed, in no fixed order between files.
// Making the vector on first use means it exists whichever row comes first.
std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

// The file gives kibibytes: "VmRSS:   5120 kB" yields 5120 * 1024 = 5,242,880. stol skips the
// blanks and stops at the unit. `field` must include its colon and be one that the file has.
long MemoryBytes(const std::string& field) {
  const std::string status = sandbox::ReadFile("/proc/self/status");
  return 1024 * std::stol(status.substr(status.find(field) + field.size()));
}

std::string Number(double value, int decimals, const char* unit = "") {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, value, unit);
  return text;
}

// 0.0005 becomes "500.00 us" and 0.25 becomes "250.00 ms". The blank after "s" keeps the digits in
// line with the two-letter units, as the column is aligned to the right.
std::string Duration(double seconds) {
  if (seconds < 1e-3) return Number(seconds * 1e6, 2, " us");
  return seconds < 1 ? Number(seconds * 1e3, 2, " ms") : Number(seconds, 2, " s ");
}

// Returns false if the work failed.
bool Measure(const Entry& entry, Timings& timings) {
  // Made before the node starts, so that both sides hold the same file.
  const sandbox::MemoryFile result;
  const int status = sandbox::RunInFreshNode([&] {
    // Standard output is for the table alone.
    sandbox::Must(dup2(STDERR_FILENO, STDOUT_FILENO), "dup2");
    sandbox::Must(chdir("/"), "/");
    entry.measure(timings);
    // A row that never timed its work leaves this at 0, and fails here instead of showing an empty
    // result.
    Require(timings.our_seconds > 0, "timing our work");
    // Timings crosses over as raw bytes, which works because it holds plain numbers. A string or
    // vector member would arrive as a dangling pointer.
    sandbox::Must(write(result.get(), &timings, sizeof timings), "write");
    return 0;
  });
  // pread names offset 0 itself, since the write has moved the file's position. A short read
  // counts as a failure too.
  return status == 0 && pread(result.get(), &timings, sizeof timings, 0) == sizeof timings;
}

// A dash stands for what was not measured. With 3 s of ours, 2 s for the reference and a bound of
// 1.2, the ratio is 1.50 and the bound column reads "MISSED 1.20".
Line Describe(const Entry& entry, const Timings& timings) {
  Line line = {entry.work, Duration(timings.our_seconds), entry.reference, "-", "-", "-", "-"};
  if (timings.reference_seconds > 0) {
    const double ratio = timings.our_seconds / timings.reference_seconds;
    line[3] = Duration(timings.reference_seconds);
    line[4] = Number(ratio, 2);
    if (entry.bound != kNoBound) {
      line[5] = (ratio > entry.bound ? "MISSED " : "") + Number(entry.bound, 2);
    }
  }
  if (timings.peak_bytes >= 0) line[6] = Number(timings.peak_bytes / 1048576.0, 1, " MiB");
  return line;
}

void Print(const std::vector<Line>& table) {
  std::array<int, Line().size()> widths{};
  for (const Line& line : table) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max<int>(widths[i], line[i].size());
  }
  for (const Line& line : table) {
    for (size_t i = 0; i < line.size(); ++i) {
      const bool is_text = i == 0 || i == 2;
      // A negative width makes printf align to the left, which is for the two columns of text; the
      // figures go to the right.
      std::printf("%*s%s", is_text ? -widths[i] : widths[i], line[i].c_str(),
                  i + 1 < line.size() ? "  " : "\n");
    }
  }
}

// Returns 1 if a row failed, or if `selection` picks none: a misspelt selection measured nothing.
int RunRows(const regex_t& selection, const char* pattern) {
  // The pointers stay valid because rows are added before main starts, and the vector does not
  // grow after that.
  std::vector<const Entry*> chosen;
  for (const Entry& entry : Entries()) {
    if (regexec(&selection, entry.work.c_str(), 0, nullptr, 0) == 0) chosen.push_back(&entry);
  }
  if (chosen.empty()) {
    std::fprintf(stderr, "No rows were found that match \"%s\"\n", pattern);
    return 1;
  }
  std::vector<Line> table = {
      {"work", "our time", "reference", "its time", "ratio", "bound", "peak memory"}};
  int status = 0;
  for (const Entry* entry : chosen) {
    std::fprintf(stderr, "timing: %s\n", entry->work.c_str());
    // The Timings are new for each row, so one row's figures cannot show up in the next.
    if (Timings timings; Measure(*entry, timings)) {
      table.push_back(Describe(*entry, timings));
    } else {
      table.push_back({entry->work, "FAILED", entry->reference, "-", "-", "-", "-"});
      status = 1;
    }
  }
  // Printed at the end because the column widths depend on the whole table. Until then, progress
  // goes to standard error.
  Print(table);
  return status;
}

}  // namespace

// `runs` must be at least 1, or at() throws. 101 runs give the 51st of the sorted times; an even
// number gives the upper of the middle two.
double MedianSeconds(int runs, const std::function<void()>& work,
                     const std::function<void()>& prepare) {
  std::vector<double> seconds(runs);
  for (double& taken : seconds) {
    if (prepare) prepare();
    // The steady clock is not moved when the system time is set.
    const auto start = std::chrono::steady_clock::now();
    work();
    taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::ranges::sort(seconds);
  return seconds.at(runs / 2);
}

void Require(bool holds, const std::string& what) {
  if (!holds) throw std::runtime_error(what + " failed");
}

void Timings::Ours(int runs, const std::function<void()>& work,
                   const std::function<void()>& prepare) {
  // Memory that the set-up freed would otherwise be used again unseen.
  malloc_trim(0);
  sandbox::WriteFile("/proc/self/clear_refs", "5");  // resets the peak
  // Read after the trim and the reset, so that this and the peak start from the same state. Both
  // are figures of this process, so memory of the programs it starts is not in them.
  const long before = MemoryBytes("VmRSS:");
  // `prepare` runs inside the window as well. It is left out of the time, but memory that it takes
  // in this process counts towards the peak.
  our_seconds = MedianSeconds(runs, work, prepare);
  // Never below 0, because a negative value means that nothing was measured.
  peak_bytes = std::max(0L, MemoryBytes("VmHWM:") - before);
}

void Timings::Reference(int runs, const std::function<void()>& work,
                        const std::function<void()>& prepare) {
  reference_seconds = MedianSeconds(runs, work, prepare);
}

// Rows are objects at namespace scope, so this runs before main.
Row::Row(std::string work, std::string reference, double bound,
         std::function<void(Timings&)> measure) {
  Entries().push_back({std::move(work), std::move(reference), bound, std::move(measure)});
}

}  // namespace bench

int main(int argc, char** argv) {
  regex_t selection;
  const char* pattern = argc == 2 ? argv[1] : "";
  if (argc > 2 || regcomp(&selection, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
    std::fprintf(stderr, "usage: %s [REGEX]\n", argv[0]);
    return 2;
  }
  const int status = bench::RunRows(selection, pattern);
  regfree(&selection);
  return status;
}
