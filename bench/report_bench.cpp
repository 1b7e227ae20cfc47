/*
 * Times the ranking of the ten most frequent senders in a large mail log. The library creates the
 * database, the sqlite3 shell fills it, and then both answer the same filter, the shell in a new
 * process for each run.
 */
#include <zarvtarnwell/report/analysisLog.h>

#include "bench/bench.h"
#include "support/cluster.h"
#include "support/sandbox.h"

namespace {

using namespace analysis_log;

const bench::Row top_senders(
    "top ten senders of 1,000,000 log rows", "sqlite3 shell", 1.2, [](bench::Timings& timings) {
      const std::string directory = "/var/spool/@Orvexa-Server/aggr_log";
      const std::string database = directory + "/aggr_mail_log.db";
      const analysisFilter filter = {.limit = 10, .status = kMailReceived};
      sandbox::MakeOneNodeCluster();
      sandbox::MakeDirectory(directory);
      AnalysisLog log;
      int senders = 0;
      // Called for its side effect: the table must exist before the shell inserts into it.
      bench::Require(log.getAnalysisNum(senders, filter) == 0, "creating the database");
      // Squares modulo the prime 20011 give 10,006 different senders for the million rows, so the
      // ranking has many groups to count.
      sandbox::MustRun({"sqlite3", database,
                        "PRAGMA cache_size = -200000;"
                        "INSERT INTO mail_log_table(date, status, mail_from, mail_to) "
                        "SELECT value, 1, 'user' || (value * value % 20011) || '@example.org', "
                        "'alice@example.net' FROM generate_series(1, 1000000);"});

      timings.Ours(5, [&] {
        std::vector<AnalysisCount> top;
        bench::Require(log.getAnalysis(top, filter) == 0 && top.size() == 10, "the ranking");
      });
      // The statement comes from the same filter, so the reference is the bare query plus the
      // start of the shell.
      const std::string statement = log.composeCmd(filter);
      timings.Reference(5, [&] { sandbox::MustRun({"sqlite3", database, statement}); });
    });

}  // namespace
