// RSA key files in PEM form. They belong to the package user and have mode 0600 from their first
// byte. Each function returns 0 or -1; after a failure an existing key file is as it was.

#pragma once

#include <string>

// A new private key with the exponent 65537, as unencrypted PKCS #1 ("RSA PRIVATE KEY").
int GenerateRSAPrivateKey(const char* path, unsigned int bits);

// The public key of a private key file, as a SubjectPublicKeyInfo ("PUBLIC KEY").
int GenerateRSAPublicKey(const char* private_path, const char* public_path);

// The canonical PEM text of a public key file, whatever layout the file has.
int ReadRSAPublicKey(const char* path, std::string& pem);

// The length of a public key's modulus, rounded up to whole bytes.
int GetRSAPublicKeyBits(const char* path, int& bits);
