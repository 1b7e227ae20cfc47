/*
 * Times two ways in which a file travels: through the buffer and back to disk in one node, and
 * from one node to two peers. The first is compared with base64 in both directions. The second
 * lets rsync send the same file, with one helper timing both ways, so the wait for arrival is part
 * of both figures.
 */
#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/cluster/backendWrapper.h>

#include <sys/stat.h>

#include "bench/bench.h"
#include "support/cluster.h"
#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;

const std::string kDirectory = "/var/spool/@Orvexa-Server/";
const std::string kFile = kDirectory + "file";

// Random bytes cannot be compressed, so no side gains from the content. `size` is in the notation
// of head, where 20M is 20 MiB.
void MakeFile(const std::string& size) { MustShell("head -c " + size + " /dev/urandom >" + kFile); }

const bench::Row buffering("buffer and dump 20 MiB", "base64 and base64 -d", 2,
                           [](bench::Timings& timings) {
                             MakeOneNodeCluster();
                             MakeFile("20M");
                             const std::string copy = kDirectory + "copy";
                             timings.Ours(7, [&] {
                               FileBuffer buffer("127.0.0.1", FileBuffer::kPort);
                               bench::Require(buffer.setFileContentToBuffer("key", kFile) &&
                                                  buffer.dumpFileContentFromBuffer(
                                                      "key", copy, {{copy, {S_IFREG | 0644}}}),
                                              "buffering and dumping");
                             });
                             // Compares the bytes before the reference writes over `copy`. A
                             // difference makes cmp fail, and with it the row.
                             MustRun({"cmp", kFile, copy});
                             timings.Reference(7, [&] {
                               // Base64 turns three bytes into four characters, so the text
                               // between is about 26.7 MiB. The option -w0 keeps it on one line.
                               MustShell("cd " + kDirectory +
                                         " && base64 -w0 file >text && base64 -d text >copy");
                             });
                           });

const bench::Row spreading(
    "push 1 MiB to two peers", "rsync to each", bench::kNoBound, [](bench::Timings& timings) {
      const Cluster cluster(3);
      const Node* const peers[] = {&cluster[1], &cluster[2]};
      cluster[0].Run([] { MakeFile("1M"); });
      for (const Node* peer : peers) {
        peer->Run([] {
          WriteFile("/etc/rsyncd.conf",
                    "[spool]\nuid = root\nread only = no\npath = " + kDirectory);
          // The daemon goes into the background, so the row waits until it answers before anything
          // is sent.
          MustRun({"rsync", "--daemon"});
          bench::Require(Eventually([] { return Shell("rsync localhost::").status == 0; }),
                         "rsync");
        });
      }

      // `send` runs in the first node, and the time ends when both peers have the file. The peers
      // are asked in turn, which does not matter, as the slower one decides. Arrival means that
      // the file exists; its content is not compared.
      const auto time = [&](const auto& send) {
        const auto send_and_wait = [&] {
          cluster[0].Run(send);
          for (const Node* peer : peers) {
            bench::Require(peer->Run([] { return Eventually([] { return Exists(kFile); }); }),
                           "the file's arrival");
          }
        };
        // First waits until the queue and the lock are gone, then removes the file from the peers.
        // The other way round, a push still under way could put the file back, and the next run
        // would end at once.
        return bench::MedianSeconds(7, send_and_wait, [&] {
          const auto idle = [] {
            OrvexaServerBACKENDWrap backend;
            return !backend.exist("task_queue") && !backend.exist("orvexa_server_lock");
          };
          bench::Require(cluster[0].Run([&] { return Eventually(idle); }), "the last push's end");
          for (const Node* peer : peers) peer->Run([] { Remove(kFile); });
        });
      };
      // Set directly, because the work spans several nodes. Peak memory stays unmeasured and shows
      // as a dash.
      timings.our_seconds = time([] {
        bench::Require(OrvexaServerBACKENDWrap().setFile("sync_file-bench", kFile, nullptr),
                       "setFile");
      });
      // Sends to one peer after the other through the daemon's spool module, which stands for the
      // same directory.
      timings.reference_seconds = time([&] {
        for (const Node* peer : peers) MustRun({"rsync", "-a", kFile, peer->ip() + "::spool/"});
      });
    });

}  // namespace
