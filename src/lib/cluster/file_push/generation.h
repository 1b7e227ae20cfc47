// Which changes of a pushed key a node's copy holds.
//
// A file is sent whole, so a node that changes its copy and sends it carries away every change of
// the others that its copy lacks. Each push of a change therefore counts the key's generation up in
// the backend, and the backend keeps, for every node, the generation of the copy that the node
// holds: the sender's is the new number, a receiver's the number that the sender's copy had when
// it was read. A copy whose number is below the key's lacks a change that another node was told is
// stored, and must not be changed and sent until that change has arrived.
//
// A number that is too low only keeps a node waiting; so each is written after the file that it
// stands for, and read before it.

#pragma once

#include <optional>
#include <string>

namespace zarvtarnwell::file_push {

// Each is 0 for a key whose changes were never counted; nothing, with a log line, if the backend
// cannot be read.
std::optional<int> KeyGeneration(const std::string& key);
std::optional<int> CopyGeneration(const std::string& key, const std::string& node);

// Each logs its failure.
bool SetKeyGeneration(const std::string& key, int generation);
bool SetCopyGeneration(const std::string& key, const std::string& node, int generation);

}  // namespace zarvtarnwell::file_push
