// The rows of `./dev bench`. Each times some work of ours and a reference in the same run, so that
// their ratio means the same on any machine.
//
//   const bench::Row row("look up one alias", "postalias -q", 0.5, [](bench::Timings& timings) {
//     AddAliases(1000);
//     timings.Ours(101, [] { bench::Require(Lookup("sales") == 0, "the lookup"); });
//     timings.Reference(21, [] { sandbox::MustRun({"postalias", "-q", "sales", kTable}); });
//   });
//
// A row runs as root in a fresh node and can use all of tests/support. It fails if it throws or
// crashes, and never for being slow.

#pragma once

#include <functional>
#include <string>

namespace bench {

// Runs `work` that many times and returns the median of the seconds it took. `prepare`, if given,
// runs before each time and is not counted.
double MedianSeconds(int runs, const std::function<void()>& work,
                     const std::function<void()>& prepare = {});

// Fails the row unless `holds`.
void Require(bool holds, const std::string& what);

// What a row found. Work that cannot be timed as one call sets the fields itself.
struct Timings {
  // Times our work, and notes how far it raised this process's peak memory.
  void Ours(int runs, const std::function<void()>& work, const std::function<void()>& prepare = {});
  void Reference(int runs, const std::function<void()>& work,
                 const std::function<void()>& prepare = {});

  double our_seconds = 0;
  double reference_seconds = 0;
  long peak_bytes = -1;  // above what the process held before the work; -1 if not measured
};

// For a row that only reports.
inline constexpr double kNoBound = 0;

// Adds a row to the table. `bound` is the ratio of our time to the reference's to stay under.
struct Row {
  Row(std::string work, std::string reference, double bound, std::function<void(Timings&)> measure);
};

}  // namespace bench
