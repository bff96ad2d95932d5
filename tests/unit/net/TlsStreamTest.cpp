// The TLS stream of the TLS port against a client of the library on a socket pair: data both
// ways, input that waits decrypted inside the stream (which is no silence for a read's limit),
// bounded and failed handshakes, and the certificate and key checks of TlsContext. The
// certificate is made at test time.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <string>

#include "TestDescriptors.h"
#include "net/BufferedInputStream.h"
#include "net/TlsContext.h"
#include "net/TlsStream.h"
#include "support/RunProgram.h"
#include "support/TemporaryDirectory.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::messageOf;

/// A self-signed certificate and its key (mode 0600) in a private directory, for the suite.
class TlsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory = new test_support::TemporaryDirectory("tls");
    const test_support::ProgramRun run =
        test_support::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                  "-days", "2", "-subj", "/CN=localhost", "-keyout",
                                  directory->file("key.pem"), "-out", directory->file("cert.pem")});
    ASSERT_EQ(run.status, 0) << run.output;
    chmod(directory->file("key.pem").c_str(), 0600);
  }
  static void TearDownTestSuite() {
    delete directory;
    directory = nullptr;
  }

  TlsContext context() const {
    return TlsContext(directory->file("cert.pem").c_str(), directory->file("key.pem").c_str());
  }

  /// A client of the library on `fd` that trusts the certificate: handshakes, sends `request`
  /// and returns what it read until the server closed.
  static std::future<std::string> client(int fd, std::string request) {
    return std::async(std::launch::async, [fd, request] {
      std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()),
                                                       SSL_CTX_free);
      SSL_CTX_load_verify_locations(ctx.get(), directory->file("cert.pem").c_str(), nullptr);
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
      std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
      SSL_set_fd(ssl.get(), fd);
      std::string answer;
      if (SSL_connect(ssl.get()) != 1) return std::string("handshake failed");
      SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
      char chunk[4096];
      for (int n; (n = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
      return answer;
    });
  }

  static test_support::TemporaryDirectory* directory;
};

test_support::TemporaryDirectory* TlsStreamTest::directory = nullptr;

TEST_F(TlsStreamTest, CarriesBytesBothWaysAndCountsDecryptedInputAsWaiting) {
  test_support::SocketPair pair;
  const TlsContext tls = context();
  // More than one buffer of input in a single record: after the first read the rest waits
  // inside the stream, not on the descriptor.
  const std::string request(10000, 'r');
  auto answer = client(pair.peer->get(), request);
  {
    std::unique_ptr<TlsStream> stream = TlsStream::accept(pair.ours->get(), tls);
    BufferedInputStream input(*stream, 4096);
    std::string received;
    char block[4096];
    while (received.size() < request.size()) {
      const int n = input.read(block, sizeof block);
      ASSERT_GT(n, 0);
      received.append(block, n);
      if (received.size() < request.size()) {
        EXPECT_TRUE(input.available(0));
      }
    }
    EXPECT_EQ(received, request);
    EXPECT_FALSE(input.available(50));
    EXPECT_EQ(stream->write("OK connected\n", 13), 13);
  }
  pair.ours->close();
  EXPECT_EQ(answer.get(), "OK connected\n");
}

TEST_F(TlsStreamTest, InputWaitingInsideTheStreamIsNoSilenceButASilentPeerIs) {
  test_support::SocketPair pair;
  const TlsContext tls = context();
  const std::string request(10000, 'r');
  auto answer = client(pair.peer->get(), request);
  {
    std::unique_ptr<TlsStream> stream = TlsStream::accept(pair.ours->get(), tls);
    BufferedInputStream input(*stream, 4096);
    input.setSilenceLimit(50);
    std::string received;
    char block[4096];
    while (received.size() < request.size()) {
      const int n = input.read(block, sizeof block);
      ASSERT_GT(n, 0) << received.size();
      received.append(block, n);
    }
    EXPECT_FALSE(input.silenceExceeded());
    EXPECT_EQ(input.read(block, sizeof block), -1);
    EXPECT_TRUE(input.silenceExceeded());
  }
  pair.ours->close();
  EXPECT_EQ(answer.get(), "");
}

TEST_F(TlsStreamTest, APlainClientFailsTheHandshakeAndASilentOneRunsOutOfTime) {
  const TlsContext tls = context();
  {
    test_support::SocketPair pair;
    test_support::writeAll(pair.peer->get(), "KLNX\r\n");
    EXPECT_EQ(messageOf([&] {
                TlsStream::accept(pair.ours->get(), tls, 5000);
              }).rfind("TLS handshake failed: ", 0),
              0u);
  }
  {
    test_support::SocketPair pair;
    EXPECT_EQ(messageOf([&] { TlsStream::accept(pair.ours->get(), tls, 200); }),
              "TLS handshake timed out");
  }
}

TEST_F(TlsStreamTest, ContextRefusesAKeyOthersMayReadAndKeysThatDoNotFit) {
  const std::string cert = directory->file("cert.pem");
  const std::string key = directory->file("key.pem");
  chmod(key.c_str(), 0644);
  EXPECT_NE(messageOf([&] {
              TlsContext(cert.c_str(), key.c_str());
            }).find("may be read or written by every user"),
            std::string::npos);
  chmod(key.c_str(), 0600);
  // The certificate where the key should be (private, so that only its content is wrong).
  const std::string notAKey = directory->file("not-a-key.pem");
  test_support::runProgram({"install", "-m", "600", cert, notAKey});
  EXPECT_EQ(messageOf([&] { TlsContext(cert.c_str(), notAKey.c_str()); }),
            "tlsKey " + notAKey + ": not a PEM private key that can be read");
  EXPECT_EQ(messageOf([&] { TlsContext(key.c_str(), key.c_str()); }).rfind("tlsCertificate ", 0),
            0u);
  EXPECT_EQ(messageOf([&] { TlsContext(cert.c_str(), key.c_str()); }), "");
}

}  // namespace
}  // namespace emberd
