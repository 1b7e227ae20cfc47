/*
 * Checks the string cipher and its key file: round trips, size limits, refusal of altered text,
 * and what set-up does to the key. Both directions need the key file, so replacing it makes
 * earlier texts unreadable.
 */
#include <zarvtarnwell/platform/os/cipher.h>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;
using zarvtarnwell::kCipherKeyFile;

namespace {

constexpr size_t kSize = 345;

TEST(Cipher, RoundTripsAndNeverCuts) {
  const AsPackageUser package_user;
  for (const std::string& plain :
       {std::string("x"), std::string("pä\0ss", 6), std::string(242, 'p')}) {
    const auto stored = WLIBCCryptSzEncrypt(plain, kSize);
    ASSERT_TRUE(stored);
    // Enciphering is repeatable: equal text and key give equal output.
    EXPECT_EQ(WLIBCCryptSzEncrypt(plain, kSize), stored);
    EXPECT_EQ(WLIBCCryptSzDecrypt(*stored, plain.size() + 1), plain);
    // The size must leave room for one byte more than the text, or the call fails instead of
    // cutting.
    EXPECT_FALSE(WLIBCCryptSzDecrypt(*stored, plain.size()));
  }
  EXPECT_FALSE(WLIBCCryptSzEncrypt(std::string(243, 'p'), kSize));
}

TEST(Cipher, RefusesWhatThisKeyDidNotMake) {
  const std::string stored = WLIBCCryptSzEncrypt("correct horse", kSize).value();
  for (size_t i : {size_t{0}, stored.size() - 5}) {
    std::string altered = stored;
    // Picks whichever letter differs, so the text really changes.
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(WLIBCCryptSzDecrypt(altered, kSize));
  }
  EXPECT_FALSE(WLIBCCryptSzDecrypt(stored.substr(0, 20), kSize));
  EXPECT_FALSE(WLIBCCryptSzDecrypt("correct horse", kSize));

  WriteFile(kCipherKeyFile, "too short");
  EXPECT_FALSE(WLIBCCryptSzEncrypt("x", kSize));
  Remove(kCipherKeyFile);
  EXPECT_FALSE(WLIBCCryptSzEncrypt("x", kSize));
  // Empty text needs no key.
  EXPECT_EQ(WLIBCCryptSzDecrypt("", kSize), "");

  MustRun({kTarget + "/scripts/setup.sh"});
  EXPECT_TRUE(WLIBCCryptSzEncrypt("x", kSize));
  // Set-up made a new key, which cannot open the old text.
  EXPECT_FALSE(WLIBCCryptSzDecrypt(stored, kSize));
}

TEST(Cipher, KeyIsPrivateAndSurvivesAnotherSetUp) {
  const std::string key = ReadFile(kCipherKeyFile);
  MustRun({kTarget + "/scripts/setup.sh"});
  EXPECT_EQ(ReadFile(kCipherKeyFile), key);
  EXPECT_EQ(ModeOf(kCipherKeyFile), 0600u);
  EXPECT_EQ(OwnerOf(kCipherKeyFile), "Orvexa-Server:Orvexa-Server");
}

}  // namespace
