// Clusters, formed by the same library calls that form one of real hosts.
//
//   TEST(Settings, SurviveAReload) {         TEST(Settings, ReachEveryNode) {
//     MakeOneNodeCluster();                    Cluster cluster(3);
//     ...                                      cluster[1].Run([] { Save(); });
//   }                                          EXPECT_TRUE(Eventually([&] {
//                                                return cluster[2].Run([] { return IsSaved(); });
//                                              }));
//                                            }
//
// Every member holds all three roles and runs the backend, the file buffer and the dispatcher; no
// mail daemon is started. All of this needs root, throws when it fails, and needs no GoogleTest.

#pragma once

#include <zarvtarnwell/cluster/tarnwell_cluster.h>

#include <cstddef>
#include <deque>
#include <string>

#include "support/node.h"

namespace sandbox {

// The password of every cluster's backend.
inline constexpr char kBackendPassword[] = "sandbox-backend-password";

// Makes the caller's node a healthy cluster of one, with no sync mark pending and an empty log.
// Returns the node's id.
std::string MakeOneNodeCluster();

// The record with which these clusters add a node, and which removes it again.
ZARV::ORVEXA_SERVER::MemberConfig FullMember(const std::string& id, const std::string& ip);

// How far the caller's node's backend server has come in the stream of writes of the master: the
// offset by which the heir of a dead master is chosen.
long long ReplicationOffset();

// Returns once the dispatcher of the caller's node has copied into its store every write that the
// backend had before the call, which it does in order: a value that a test then writes into the
// store alone is not overwritten by an earlier one.
void AwaitDispatcher();

// Ends the backend of the caller's node and returns once the node knows that it is unhealthy.
void StopBackend();
// Starts it again and returns once the node is healthy.
void StartBackend();

// A healthy cluster of further nodes; the caller's own node is no member. Member 0 created it, and
// is the backend's master and the master balancer.
class Cluster {
 public:
  explicit Cluster(size_t size);

  size_t size() const { return members_.size(); }
  const Node& operator[](size_t member) const { return members_.at(member).node; }
  const std::string& id(size_t member) const { return members_.at(member).id; }

  // Lets a new node join through member 0, and returns its index once the cluster has settled, or
  // without `settle` as soon as the join has been published.
  size_t Join(bool settle = true);

  // Starts a member's cluster daemons again after Node::KillAll or Node::Reboot, and returns once
  // it is healthy. That takes a living master: restart that first.
  void Restart(size_t member) const;

  // Replaces the dead master `dead` as docs/running.md says: the survivor whose server has come
  // furthest in the stream of writes (the first of them among equals) is promoted, and the others
  // follow it. Returns the heir's index once every survivor is healthy.
  size_t FailOver(size_t dead) const;

  // Returns once no sync mark is pending and the member's own server has every write that the
  // master had. Asks `member`, which has to be healthy.
  void Settle(size_t member = 0) const;

 private:
  struct Member {
    Node node;
    std::string id;
  };
  std::deque<Member> members_;
};

}  // namespace sandbox
