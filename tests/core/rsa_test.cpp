#include <zarvtarnwell/core/utils/rsa.h>

#include <gmock/gmock.h>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using testing::HasSubstr;
using testing::StartsWith;

constexpr char kPrivate[] = "/srv/keys/private";
constexpr char kPublic[] = "/srv/keys/public";

TEST(Rsa, OpensslReadsTheGeneratedPair) {
  MakeDirectory("/srv/keys");
  ASSERT_EQ(GenerateRSAPrivateKey(kPrivate, 2048), 0);
  ASSERT_EQ(GenerateRSAPublicKey(kPrivate, kPublic), 0);
  for (const char* file : {kPrivate, kPublic}) {
    EXPECT_EQ(OwnerOf(file), "Orvexa-Server:Orvexa-Server");
    EXPECT_EQ(ModeOf(file), 0600);
  }
  EXPECT_THAT(ReadFile(kPrivate), StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_THAT(MustRun({"openssl", "rsa", "-in", kPrivate, "-check", "-text", "-noout"}),
              HasSubstr("publicExponent: 65537"));

  WriteFile(kPublic, "a comment\n" + ReadFile(kPublic) + "\n\n");
  std::string pem;
  int bits = 0;
  EXPECT_EQ(ReadRSAPublicKey(kPublic, pem), 0);
  EXPECT_EQ(pem, RunProgram({"openssl", "rsa", "-in", kPrivate, "-pubout"}).out);
  EXPECT_EQ(GetRSAPublicKeyBits(kPublic, bits), 0);
  EXPECT_EQ(bits, 2048);
  EXPECT_EQ(ReadRSAPublicKey(kPrivate, pem), -1);
  EXPECT_TRUE(Logged("Failed to read /srv/keys/private"));
}

TEST(Rsa, FailedGenerationKeepsTheExistingKey) {
  WriteFile(kPrivate, "old");
  WriteFile(kPublic, "old");
  EXPECT_EQ(GenerateRSAPrivateKey(kPrivate, 8), -1);
  EXPECT_EQ(GenerateRSAPublicKey(kPrivate, kPublic), -1);
  const FullDisk full("/srv/keys");
  EXPECT_EQ(GenerateRSAPrivateKey(kPrivate, 1024), -1);
  EXPECT_EQ(ReadFile(kPrivate) + ReadFile(kPublic), "oldold");
}

}  // namespace
