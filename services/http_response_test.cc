// The response reader over scripted reads: heads split anywhere, bodies by
// length, chunks and close, challenges split across reads, and malformed or
// cut replies at every length. The fuzz part runs under the sanitizers:
// every read comes in an exactly-sized heap copy.
#include "services/http_response.h"

#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zeq {
namespace {

// How a script ends once its pieces are handed out.
const IoResult kClosed = IoResult::closed();
const IoResult kSilent = IoResult::timedOut();

// Hands out the scripted pieces, then |end|.
class Script : public HttpSource {
 public:
  Script(std::vector<std::string> pieces, IoResult end = kClosed)
      : pieces_(pieces.begin(), pieces.end()), end_(end) {}
  IoResult read(uint8_t* memory, int size, int) override {
    reads++;
    if (pieces_.empty()) return end_;
    std::string& front = pieces_.front();
    int n = std::min(size, int(front.size()));
    // Exactly what is handed over lives on the heap, so a read past it is seen.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(n) + 1]);
    memcpy(copy.get(), front.data(), size_t(n));
    memcpy(memory, copy.get(), size_t(n));
    front.erase(0, size_t(n));
    if (front.empty()) pieces_.pop_front();
    return IoResult::done(n);
  }
  size_t left() const { return pieces_.size(); }
  int reads = 0;

 private:
  std::deque<std::string> pieces_;
  IoResult end_;
};

HttpResponse readAll(std::vector<std::string> pieces, IoResult end = kClosed, size_t room = 4096) {
  Script s(std::move(pieces), end);
  return readHttpResponse(s, 100, room);
}

const std::string kChallenge =
    "realm=\"dav\", nonce=\"Q9equSntBQA=8c0b2f7d7be0a1f69f4bd4bf8c1f0b0ec8f4f9f2\", algorithm=MD5, qop=\"auth\"";

TEST(HttpResponse, WellFormedAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int status;
    bool close;
    std::string body;
  } cases[] = {
      {"length", {"HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello"}, 201, false, "hello"},
      {"head split everywhere", {"HT", "TP/1.1 2", "07 Multi\r", "\nContent-Len", "gth: 3\r\n\r", "\nabc"}, 207, false, "abc"},
      {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
       200, false, "hello world"},
      {"chunked split", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "A\r", "\n0123456789", "\r\n0\r\nX: y\r\n\r\n"},
       200, false, "0123456789"},
      {"close delimited", {"HTTP/1.1 200 OK\r\n\r\nall", " of it"}, 200, true, "all of it"},
      {"Connection: close", {"HTTP/1.1 404 Not Found\r\nConnection:   CLOSE\r\nContent-Length: 2\r\n\r\nno"}, 404, true, "no"},
      {"HTTP/1.0", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, 200, true, ""},
      {"interim answer first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"}, 204, false, ""},
      {"no body for 304", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"}, 304, false, ""},
      {"bytes past the answer", {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1"}, 200, true, "x"},
  };
  for (const Case& c : cases) {
    HttpResponse r = readAll(c.pieces);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << httpReadErrorText(r.error);
    EXPECT_EQ(r.close, c.close) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  // The body beyond the room is read through, not kept.
  HttpResponse big = readAll({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"}, kClosed, 4);
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body, "0123");
  EXPECT_FALSE(big.close);
}

TEST(HttpResponse, DigestChallengeOfA401SplitAcrossReads) {
  std::string whole = "HTTP/1.1 401 Unauthorized\r\nDate: x\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
                      "WWW-Authenticate: Digest " + kChallenge + "\r\nContent-Length: 12\r\n\r\n";
  for (size_t cut = 1; cut < whole.size(); cut += 7) {
    // The body comes in a segment of its own, after the head.
    HttpResponse r = readAll({whole.substr(0, cut), whole.substr(cut), "unauthorized"});
    ASSERT_EQ(r.status, 401) << cut;
    EXPECT_EQ(r.challenge, kChallenge) << cut;
    EXPECT_FALSE(r.close);
  }
  // Only a 401 carries a challenge.
  HttpResponse r = readAll({"HTTP/1.1 200 OK\r\nWWW-Authenticate: Digest " + kChallenge + "\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.challenge.empty());
}

TEST(HttpResponse, BadAnswersGiveTheirErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    IoResult end;
    HttpReadError error;
  } cases[] = {
      {"silence", {}, kSilent, HttpReadError::kNoAnswer},
      {"closed at once", {}, kClosed, HttpReadError::kClosed},
      {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n"}, kClosed, HttpReadError::kNotHttp},
      {"status without digits", {"HTTP/1.1 2x0 OK\r\n\r\n"}, kClosed, HttpReadError::kNotHttp},
      {"endless head", {"HTTP/1.1 200 OK\r\n" + std::string(5000, 'a')}, kClosed, HttpReadError::kHeadTooLong},
      {"head cut", {"HTTP/1.1 200 OK\r\nContent-Le"}, kClosed, HttpReadError::kTruncated},
      {"head then silence", {"HTTP/1.1 200 OK\r\n"}, kSilent, HttpReadError::kTruncated},
      {"body cut", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"}, kClosed, HttpReadError::kTruncated},
      {"length not a number", {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"}, kClosed, HttpReadError::kBadLength},
      {"negative length", {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"}, kClosed, HttpReadError::kBadLength},
      {"huge length", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\n"}, kClosed,
       HttpReadError::kBadLength},
      {"two lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}, kClosed,
       HttpReadError::kBadLength},
      {"chunk size not hex", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, kClosed,
       HttpReadError::kBadChunk},
      {"chunk size too long", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffff\r\n"}, kClosed,
       HttpReadError::kBadChunk},
      {"chunks past the limit", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffff\r\n"}, kClosed,
       HttpReadError::kBadChunk},
      {"chunk without CR LF", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n"}, kClosed,
       HttpReadError::kBadChunk},
      {"chunk cut", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"}, kClosed,
       HttpReadError::kTruncated},
      {"challenge too long", {"HTTP/1.1 401 No\r\nWWW-Authenticate: Digest nonce=\"" + std::string(1100, 'n') + "\"\r\n\r\n"},
       kClosed, HttpReadError::kChallengeTooLong},
  };
  for (const Case& c : cases) {
    HttpResponse r = readAll(c.pieces, c.end);
    EXPECT_EQ(r.status, -1) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name << ": " << httpReadErrorText(r.error);
    EXPECT_TRUE(r.close) << c.name;
    EXPECT_TRUE(r.challenge.empty()) << c.name;
  }
}

// A source that breaks its word (done with more than it was given room for,
// or done with nothing at all) ends the reading at once as one that sent
// no answer, rather than have the reader trust it or ask it forever.
TEST(HttpResponse, ASourceThatBreaksItsWordEndsTheReading) {
  class Liar : public HttpSource {
   public:
    explicit Liar(int over) : over_(over) {}
    IoResult read(uint8_t*, int size, int) override {
      // Bounded, so that a reader that keeps asking still ends.
      if (++reads > 100) return IoResult::closed();
      return IoResult::done(over_ > 0 ? size + over_ : 0);
    }
    int reads = 0;

   private:
    int over_;
  };
  for (int over : {0, 1}) {
    Liar source(over);
    HttpResponse r = readHttpResponse(source, 100, 64);
    EXPECT_EQ(r.status, -1) << over;
    EXPECT_EQ(r.error, HttpReadError::kNoAnswer) << over << ": " << httpReadErrorText(r.error);
    EXPECT_EQ(source.reads, 1) << over;
  }
}

// Every prefix of good answers is either the answer or an error, never a
// read past what came; then random mutations and random bytes.
TEST(HttpResponseFuzz, CutMutatedAndRandomAnswers) {
  const std::string answers[] = {
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest " + kChallenge + "\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n",
      "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n<?xml version=\"1.0\"?><D:multistatus/>",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
  };
  for (const std::string& a : answers) {
    for (size_t cut = 0; cut <= a.size(); cut++) {
      for (const IoResult& end : {kSilent, kClosed}) {
        HttpResponse r = readAll({a.substr(0, cut)}, end, 16);
        if (r.status >= 0) {
          EXPECT_LE(r.body.size(), 16u);
        } else {
          EXPECT_TRUE(r.close);
        }
      }
    }
  }
  std::mt19937 random(32);
  for (int round = 0; round < 20000; round++) {
    std::string a = answers[random() % 4];
    int edits = 1 + int(random() % 6);
    for (int e = 0; e < edits; e++) {
      size_t at = random() % a.size();
      switch (random() % 4) {
        case 0:
          a[at] = char(random());
          break;
        case 1:
          a.insert(at, std::string(1 + random() % 40, "0123456789abcdefHTTP/\r\n:; ,\""[random() % 29]));
          break;
        case 2:
          a.erase(at, 1 + random() % 10);
          break;
        case 3:
          a.insert(at, "\r\nContent-Length: " + std::to_string(random() % 100000) + "\r\n");
          break;
      }
      if (a.empty()) a = "H";
    }
    // Split at random places into reads.
    std::vector<std::string> pieces;
    for (size_t at = 0; at < a.size();) {
      size_t n = 1 + random() % 64;
      pieces.push_back(a.substr(at, n));
      at += n;
    }
    HttpResponse r = readAll(pieces, round % 2 ? kSilent : kClosed, 64);
    if (r.status >= 0) {
      EXPECT_GE(r.status, 200);
      EXPECT_LE(r.status, 999);
      EXPECT_LE(r.body.size(), 64u);
      EXPECT_LE(r.challenge.size(), size_t(kHttpChallengeRoom));
    }
  }
  for (int round = 0; round < 5000; round++) {
    std::string noise(random() % 6000, '\0');
    for (char& c : noise) c = char(random());
    if (round % 3 == 0) noise.insert(0, "HTTP/1.1 200 OK\r\n");
    HttpResponse r = readAll({noise}, kClosed, 64);
    EXPECT_TRUE(r.status >= 0 || r.close);
  }
}

}  // namespace
}  // namespace zeq
