// Digest answers against RFC 7616's examples (MD5, SHA-256) and values
// computed with Python's hashlib (MD5-sess, SHA-512, no qop), with the
// algorithm bare, quoted and in other case, qop lists, and challenges that
// cannot be answered.
#include "services/digest_auth.h"

#include <gtest/gtest.h>

#include <string>

namespace zeq {
namespace {

constexpr const char kNonce[] = "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"";
constexpr const char kOpaque[] = "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
constexpr const char kCnonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

std::string challenge(const std::string& algorithm, const std::string& qop = "qop=\"auth\"", bool opaque = true) {
  std::string c = "realm=\"http-auth@example.org\", " + qop;
  if (!algorithm.empty()) c += ", " + algorithm;
  c += std::string(", ") + kNonce;
  if (opaque) c += std::string(", ") + kOpaque;
  return c;
}

DigestRequest mufasa() {
  DigestRequest r;
  r.user = "Mufasa";
  r.password = "Circle of Life";
  r.method = "GET";
  r.uri = "/dir/index.html";
  r.cnonce = kCnonce;
  r.nc = 1;
  return r;
}

std::string responseOf(const std::string& line) {
  size_t at = line.find("response=\"");
  if (at == std::string::npos) return "";
  return line.substr(at + 10, line.find('"', at + 10) - at - 10);
}

TEST(DigestAuth, ResponsesForEveryAlgorithmSpelling) {
  struct Case {
    std::string algorithm;
    int code;
    const char* response;
  } cases[] = {
      {"algorithm=MD5", DIGEST_MD5, "8ca523f5e9506fed4657c9700eebdbec"},
      {"algorithm=\"MD5\"", DIGEST_MD5, "8ca523f5e9506fed4657c9700eebdbec"},
      {"", DIGEST_MD5, "8ca523f5e9506fed4657c9700eebdbec"},
      {"algorithm=md5", DIGEST_MD5, "8ca523f5e9506fed4657c9700eebdbec"},
      {"algorithm=SHA-256", DIGEST_SHA256, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"algorithm=\"SHA-256\"", DIGEST_SHA256,
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"algorithm=MD5-sess", DIGEST_MD5_SESS, "e783283f46242139c486a698fec7211d"},
      {"algorithm=\"md5-SESS\"", DIGEST_MD5_SESS, "e783283f46242139c486a698fec7211d"},
      {"algorithm=SHA-512", DIGEST_SHA512,
       "27d9ebedb4e86595d8b99152ce456620c8e47c48afbd771dbc4468bb758ca66e7312383d49ad044219d4a2c5c218e66c584fa00b"
       "2728798bcff9435825eed0ad"},
  };
  for (const Case& c : cases) {
    std::string line;
    int algorithm = -1;
    ASSERT_EQ(appendDigestAuthorization(challenge(c.algorithm), mufasa(), &line, &algorithm), DigestResult::kOk)
        << c.algorithm;
    EXPECT_EQ(algorithm, c.code) << c.algorithm;
    EXPECT_EQ(responseOf(line), c.response) << c.algorithm;
    // The spans of the challenge go back as they stood.
    std::string expected = "Upgrade-Insecure-Requests: 1\r\nAuthorization: Digest username=\"Mufasa\", "
                           "realm=\"http-auth@example.org\", " +
                           std::string(kNonce) + ", uri=\"/dir/index.html\", response=\"" + c.response +
                           "\", qop=auth, nc=00000001, cnonce=\"" + kCnonce + "\", " + kOpaque +
                           (c.algorithm.empty() ? "" : ", " + c.algorithm) + "\r\n";
    EXPECT_EQ(line, expected);
  }
}

TEST(DigestAuth, QopListsAndMissingParts) {
  // Apache's "AuthDigestQop auth auth-int": auth is chosen.
  std::string line;
  ASSERT_EQ(appendDigestAuthorization(challenge("algorithm=MD5", "qop=\"auth,auth-int\""), mufasa(), &line, nullptr),
            DigestResult::kOk);
  EXPECT_EQ(responseOf(line), "8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_NE(line.find(", qop=auth, nc=00000001, "), std::string::npos) << line;
  line.clear();
  ASSERT_EQ(appendDigestAuthorization(challenge("", "qop=\"auth-int, auth\""), mufasa(), &line, nullptr),
            DigestResult::kOk);
  EXPECT_EQ(responseOf(line), "8ca523f5e9506fed4657c9700eebdbec");

  // No qop: no nc, no cnonce; no opaque and no algorithm leave no ", ".
  line.clear();
  std::string bare = std::string("realm=\"http-auth@example.org\", ") + kNonce;
  ASSERT_EQ(appendDigestAuthorization(bare, mufasa(), &line, nullptr), DigestResult::kOk);
  EXPECT_EQ(line, std::string("Upgrade-Insecure-Requests: 1\r\nAuthorization: Digest username=\"Mufasa\", "
                              "realm=\"http-auth@example.org\", ") +
                      kNonce + ", uri=\"/dir/index.html\", response=\"7b2cc3b30e75b4777ea31027084363fd\"\r\n");

  // The nonce count goes out as eight hexadecimal digits, unquoted.
  line.clear();
  DigestRequest third = mufasa();
  third.nc = 0x1a;
  ASSERT_EQ(appendDigestAuthorization(challenge("algorithm=MD5"), third, &line, nullptr), DigestResult::kOk);
  EXPECT_NE(line.find("nc=0000001a,"), std::string::npos) << line;
}

TEST(DigestAuth, ChallengesThatCannotBeAnswered) {
  std::string line;
  EXPECT_EQ(appendDigestAuthorization(challenge("algorithm=SHA-256-sess"), mufasa(), &line, nullptr),
            DigestResult::kUnknownAlgorithm);
  EXPECT_EQ(appendDigestAuthorization(challenge("algorithm=M"), mufasa(), &line, nullptr),
            DigestResult::kUnknownAlgorithm);
  EXPECT_EQ(appendDigestAuthorization(challenge("algorithm=\"SHA-256x\""), mufasa(), &line, nullptr),
            DigestResult::kUnknownAlgorithm);
  EXPECT_EQ(appendDigestAuthorization(challenge("", "qop=\"auth-int\""), mufasa(), &line, nullptr),
            DigestResult::kNoUsableQop);
  EXPECT_EQ(appendDigestAuthorization("realm=\"r\", qop=\"auth\"", mufasa(), &line, nullptr), DigestResult::kNoNonce);
  EXPECT_EQ(appendDigestAuthorization("realm=\"r\", nonce=\"unclosed", mufasa(), &line, nullptr),
            DigestResult::kNoNonce);
  EXPECT_TRUE(line.empty()) << line;
}

TEST(DigestAuth, ParamsAreFoundAtTheirOwnNamesOnly) {
  const std::string c = "cnonce=\"x\", nonce=\"n,1\", realm=\"a=b\", stale=false";
  EXPECT_EQ(digestParam(c, "nonce="), "nonce=\"n,1\"");
  EXPECT_EQ(digestValue(digestParam(c, "realm=")), "a=b");
  EXPECT_EQ(digestParam(c, "stale="), "stale=false");
  EXPECT_EQ(digestParam(c, "opaque="), "");
}

TEST(DigestAuth, HexLengthsAndCnonce) {
  EXPECT_EQ(hexDigest(DIGEST_MD5, "").size(), 32u);
  EXPECT_EQ(hexDigest(DIGEST_MD5_SESS, "abc"), hexDigest(DIGEST_MD5, "abc"));
  EXPECT_EQ(hexDigest(DIGEST_SHA256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexDigest(DIGEST_SHA512, "").size(), 128u);
  char name[128] = "zeqhub-10417";
  EXPECT_EQ(digestCnonce(name, 0x1234), "8c7439d4e2bcb23e5ade964c9aef3cdc");
  // Only the first eight digits of a longer count.
  EXPECT_EQ(digestCnonce(name, 0x123456789ull), digestCnonce(name, 0x12345678ull));
}

}  // namespace
}  // namespace zeq
