/* The stored form of an import's passwords. This header is valid C.
 *
 * It is the string cipher over the device's serial number, ten random digits and the password, so
 * equal passwords are not stored alike. */

#pragma once

#ifdef __cplusplus
// Writes the stored form of `plain` into a buffer of `size` bytes. Returns `out`, or null if it
// cannot be made or does not fit.
char* migrationEncrypt(const char* plain, char* out, int size);

extern "C" {
#endif

/* Writes the password into a buffer of `size` bytes. Returns `out`, or null with `out` unchanged.
 * Only a caller whose effective user is the package's succeeds; root does not. */
char* migrationDecrypt(const char* stored, char* out, int size);

#ifdef __cplusplus
}
#endif
