/*
 * Composes the names that both sides of a push must agree on, and wraps the cluster look-ups so
 * that each failure is logged and returned. OpenBuffer builds on getFileBufferAddr, which points
 * every node at the master balancer.
 */
#include "cluster/file_push/common.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>

#include "cluster/backend_keys.h"

namespace ZARV::ORVEXA_SERVER {

bool OrvexaServerBACKENDWrap::getFileBufferAddr(std::string& out) {
  ZARVMailNodeCluster cluster;
  // The master reaches its own buffer over loopback and needs no look-up of the master's address.
  if (cluster.isBlancerMaster()) {
    out = "127.0.0.1";
    return true;
  }
  if (cluster.getMasterBalancer(out)) return true;
  MAILLOG_ERR("Failed to get balancer node ip");
  return false;
}

}  // namespace ZARV::ORVEXA_SERVER

namespace zarvtarnwell::file_push {

using namespace ZARV::ORVEXA_SERVER;

std::string UploadKey(const std::string& key) {
  return kFileUploadDir + ("/file_upload_hook-" + key);
}

// Completes the key first, whereas UploadKey takes it as given.
std::string PushKey(const std::string& key) { return kFilePushDir + ("/" + CompleteKey(key)); }

std::string WaiterMark(const std::string& name) { return "file_push_waiter/" + name; }

// Key "a/b" and node "n1" give "file_push_unsound/a/b/n1", so each node has a mark of its own for
// a key.
std::string UnsoundMark(const std::string& key, const std::string& node) {
  return "file_push_unsound/" + key + "/" + node;
}

bool GetOwnId(std::string& id) {
  // An empty id counts as failure, and the caller's string is overwritten even then.
  id = ZARVMailNodeCluster::getHostID();
  if (id.empty()) MAILLOG_ERR("Failed to getHostID()");
  return !id.empty();
}

bool GetPeers(std::vector<std::string>& peers) {
  if (ZARVMailNodeCluster().listBackendPeers(peers)) return true;
  MAILLOG_ERR("Failed to listBackendPeers()");
  return false;
}

std::optional<FileBuffer> OpenBuffer(OrvexaServerBACKENDWrap& backend) {
  std::string address;
  if (backend.getFileBufferAddr(address)) return FileBuffer(address, FileBuffer::kPort);
  MAILLOG_ERR("Failed to get buffer address");
  return std::nullopt;
}

}  // namespace zarvtarnwell::file_push
