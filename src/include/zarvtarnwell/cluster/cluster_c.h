/* Settings and cluster-wide locks for callers written in C. This header is valid C. */

#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Stores a setting on every node. Returns 0 or -1. */
int mailConfSet_c(const char* key, const char* value);

/* Takes a lock that excludes every process of every node, and ends by itself after `ttl` seconds.
 * Does not wait. Returns 0, or -1 if it is held or the backend cannot be reached. */
int mailClusterLockAcquire_c(const char* name, unsigned long ttl);

/* Ends a lock, whoever holds it. Returns 0 or -1. */
int mailClusterLockRelease_c(const char* name);

#ifdef __cplusplus
}
#endif
