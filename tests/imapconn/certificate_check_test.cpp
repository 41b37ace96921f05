// The check of the IMAP server's certificate: over chains made here (names,
// dates, trust) and over real TLS with Dovecot instance A, whose certificate
// names DNS:localhost only and comes from the run's test CA.
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>

#include "fakes/dovecot/test_certificates.h"
#include "imap_migration/imap_certificate_check.h"
#include "imapconn/imap_test_support.h"

namespace {

using imapconn::Session;

// Runs the certificate check over chains minted on the spot and then over live libetpan streams.
// Trust is steered through SSL_CERT_FILE and SSL_CERT_DIR, which belong to the whole process, so
// the file is set ahead of the checks that depend on it. The chain cases sign with the CA that
// SetUp makes and call VerifyServerCertificateChain directly. The TLS cases connect first, pass
// the open stream to CheckImapServerCertificate and log in only when it answers without error.
class CertificateChainTest : public testing::Test {
 protected:
  // Two authorities are made: ca_ signs the server certificates, while only the certificate of the
  // other is kept, as a well-formed store that cannot vouch for them. A fatal failure here keeps
  // the test body from running.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(test_certs::MakeCertificateAuthority("Chain test CA", &ca_));
    other_ca_file_ = folder_.File("other_ca.pem");
    test_certs::KeyPair other;
    ASSERT_TRUE(test_certs::MakeCertificateAuthority("Unrelated CA", &other));
    ASSERT_TRUE(test_certs::WriteFile(other_ca_file_, other.certificate_pem));
    // The system folder of certificates stays out of these cases.
    mkdir(folder_.File("empty").c_str(), 0700);
    setenv("SSL_CERT_DIR", folder_.File("empty").c_str(), 1);
  }

  // Only writes the file and returns its path; the caller still has to put that path into
  // SSL_CERT_FILE. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::string Trust(const std::string& name, const std::string& pem) {
    const std::string path = folder_.File(name);
    EXPECT_TRUE(test_certs::WriteFile(path, pem));
    return path;
  }

  TempFolder folder_;
  test_certs::KeyPair ca_;
  std::string other_ca_file_;
};

TEST_F(CertificateChainTest, ChainNamesAndDatesDecide) {
  test_certs::CertificateRequest localhost;
  localhost.dns_names = {"localhost"};
  test_certs::CertificateRequest by_ip;
  by_ip.ip_addresses = {"127.0.0.1"};
  test_certs::CertificateRequest wildcard;
  wildcard.dns_names = {"*.mail.example.test"};
  // Copied from localhost so that the dates alone can cause the refusal: valid from 864,000
  // seconds ago until 86,400 seconds ago, that is, ended yesterday.
  test_certs::CertificateRequest expired = localhost;
  expired.not_before_offset = -10 * 24 * 3600;
  expired.not_after_offset = -24 * 3600;
  test_certs::CertificateRequest future = localhost;
  // The mirror image: validity begins one day from now and ends ten days from now.
  future.not_before_offset = 24 * 3600;
  future.not_after_offset = 10 * 24 * 3600;

  test_certs::KeyPair signed_localhost, signed_ip, signed_wildcard, signed_expired, signed_future, self_signed;
  ASSERT_TRUE(test_certs::MakeServerCertificate(localhost, &ca_, &signed_localhost));
  ASSERT_TRUE(test_certs::MakeServerCertificate(by_ip, &ca_, &signed_ip));
  ASSERT_TRUE(test_certs::MakeServerCertificate(wildcard, &ca_, &signed_wildcard));
  ASSERT_TRUE(test_certs::MakeServerCertificate(expired, &ca_, &signed_expired));
  ASSERT_TRUE(test_certs::MakeServerCertificate(future, &ca_, &signed_future));
  // With no issuer the certificate is signed with its own key, so it can be trusted only when it
  // is in the store itself.
  ASSERT_TRUE(test_certs::MakeServerCertificate(localhost, nullptr, &self_signed));
  const std::string ca_file = Trust("ca.pem", ca_.certificate_pem);
  const std::string self_file = Trust("self.pem", self_signed.certificate_pem);

  struct Case {
    const char* what;
    // Points at the key pairs above, which must outlive the table.
    const test_certs::KeyPair* server;
    std::string trusted;
    const char* host;
    bool accepted;
    const char* reason;  // part of the reason on refusal
  };
  // Each refused row breaks one thing and keeps the rest good, so the expected reason identifies
  // the rule. A wildcard stands for exactly one label: "*.mail.example.test" covers
  // "imap.mail.example.test" but not "a.imap.mail.example.test". An IP host needs an IP entry, and
  // a DNS host needs a DNS entry.
  const Case cases[] = {
      {"CA-signed, host named", &signed_localhost, ca_file, "localhost", true, ""},
      {"host in capitals", &signed_localhost, ca_file, "LOCALHOST", true, ""},
      {"CA not trusted", &signed_localhost, other_ca_file_, "localhost", false, "issuer"},
      {"IP not named", &signed_localhost, ca_file, "127.0.0.1", false, "does not name the host 127.0.0.1"},
      {"other name", &signed_localhost, ca_file, "mail.example.test", false, "does not name the host"},
      {"IP named", &signed_ip, ca_file, "127.0.0.1", true, ""},
      {"IP certificate, DNS host", &signed_ip, ca_file, "localhost", false, "does not name the host"},
      {"wildcard one level", &signed_wildcard, ca_file, "imap.mail.example.test", true, ""},
      {"wildcard two levels", &signed_wildcard, ca_file, "a.imap.mail.example.test", false, "does not name"},
      {"expired", &signed_expired, ca_file, "localhost", false, "expired"},
      {"not yet valid", &signed_future, ca_file, "localhost", false, "not yet valid"},
      {"self-signed in the store", &self_signed, self_file, "localhost", true, ""},
      {"self-signed elsewhere", &self_signed, ca_file, "localhost", false, "self-signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for every row, as the rows differ in their store and the check has to see the one
    // meant for it.
    setenv("SSL_CERT_FILE", c.trusted.c_str(), 1);
    // Fresh strings for each row, so text left by an earlier row cannot satisfy the searches
    // below.
    std::string reason;
    std::string subject;
    // Only the server's own certificate is passed, so its issuer has to be found in the store.
    EXPECT_EQ(c.accepted, VerifyServerCertificateChain({test_certs::PemToDer(c.server->certificate_pem)}, c.host,
                                                       &reason, &subject));
    EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
    // The subject is expected on refusals as well as on acceptance.
    EXPECT_NE(std::string::npos, subject.find("CN=Mivex test server")) << subject;
  }
}

TEST_F(CertificateChainTest, CheckTimeAndBrokenChainsAreHonoured) {
  test_certs::CertificateRequest localhost;
  localhost.dns_names = {"localhost"};
  test_certs::KeyPair server;
  ASSERT_TRUE(test_certs::MakeServerCertificate(localhost, &ca_, &server));
  // The right CA is trusted for the first calls, so their refusals come from the time or from the
  // chain itself.
  setenv("SSL_CERT_FILE", Trust("ca.pem", ca_.certificate_pem).c_str(), 1);
  const std::string der = test_certs::PemToDer(server.certificate_pem);
  std::string reason;
  std::string subject;
  // Ten days on, the certificate (valid for seven) has expired.
  EXPECT_FALSE(VerifyServerCertificateChain({der}, "localhost", &reason, &subject, time(nullptr) + 10 * 24 * 3600));
  EXPECT_NE(std::string::npos, reason.find("expired"));
  // An empty chain gets its own wording instead of an issuer error.
  EXPECT_FALSE(VerifyServerCertificateChain({}, "localhost", &reason, &subject));
  EXPECT_EQ("the server presented no certificate", reason);
  // Half of the DER bytes end before the length declared in the outer header, so parsing fails
  // before names or dates matter.
  EXPECT_FALSE(VerifyServerCertificateChain({der.substr(0, der.size() / 2)}, "localhost", &reason, &subject));
  EXPECT_EQ("the server certificate cannot be read", reason);
  EXPECT_FALSE(VerifyServerCertificateChain({der}, "", &reason, &subject));
  // The issuer sent along by the server does not make it trusted.
  setenv("SSL_CERT_FILE", other_ca_file_.c_str(), 1);
  EXPECT_FALSE(VerifyServerCertificateChain({der, test_certs::PemToDer(ca_.certificate_pem)}, "localhost", &reason,
                                            &subject));
}

class CertificateOverTlsTest : public imapconn::DovecotTest {
 protected:
  // A TLS session to instance A, implicit or by STARTTLS, to 127.0.0.1
  // (the name checked is the one the caller gives).
  void ConnectTls(Session* session, bool implicit) {
    if (implicit) {
      ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED,
                mailimap_ssl_connect(session->get(), "127.0.0.1", shared_->a.tls_port()));
    } else {
      ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED,
                mailimap_socket_connect(session->get(), "127.0.0.1", shared_->a.plain_port()));
      // The upgrade happens on the connection already open, so the same imap_stream carries the
      // certificate afterwards.
      ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_socket_starttls(session->get()));
    }
  }
};

TEST_F(CertificateOverTlsTest, LocalhostWithTheTestCaIsTheOnlyAcceptedPeer) {
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder_.path()));
  // A store without the test CA: the certificate and host are those of the accepted row, and only
  // the trust differs.
  const std::string empty = folder_.File("empty.pem");
  ASSERT_TRUE(test_certs::WriteFile(empty, ""));
  struct Case {
    std::string cert_file;
    const char* host;
    int expected;
  };
  const Case cases[] = {
      {shared_->ca_file, "localhost", MAIL_NO_ERROR},
      {empty, "localhost", MAIL_ERROR_SSL},
      {shared_->ca_file, "127.0.0.1", MAIL_ERROR_SSL},
  };
  // Two ways of connecting times three rows make six sessions, of which one row per way is
  // accepted.
  for (bool implicit : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.host) + (implicit ? " implicit" : " starttls") + " " + c.cert_file);
      setenv("SSL_CERT_FILE", c.cert_file.c_str(), 1);
      Session session;
      ConnectTls(&session, implicit);
      // The connection itself has succeeded in the refused rows too; the verdict comes from this
      // separate check, which must therefore run before the password is sent.
      ASSERT_EQ(c.expected, CheckImapServerCertificate(session->imap_stream, c.host));
      // A passing peer then gets the login; a refused one gets nothing more.
      if (c.expected == MAIL_NO_ERROR) {
        EXPECT_EQ(MAILIMAP_NO_ERROR, mailimap_login(session.get(), user_.c_str(), password_.c_str()));
      }
    }
  }
  const std::string text = trace.Text();
  EXPECT_NE(std::string::npos, text.find("The certificate of IMAP server 'localhost' is refused"));
  EXPECT_NE(std::string::npos, text.find("The certificate of IMAP server '127.0.0.1' is refused: the certificate "
                                         "does not name the host 127.0.0.1. Subject: CN=Mivex test IMAP server"));
  size_t logins = 0;
  // Each matching line adds one, since the comparison converts to 0 or 1.
  for (const std::string& line : LogLinesOfUser(shared_->a)) logins += line.find("Login:") != std::string::npos;
  EXPECT_EQ(2u, logins);  // the two accepted peers only
  // A missing stream counts as a refusal.
  EXPECT_EQ(MAIL_ERROR_SSL, CheckImapServerCertificate(nullptr, "localhost"));
}

TEST_F(CertificateOverTlsTest, PlainStreamHasNoCertificateToAccept) {
  // The CA is trusted and the host is the accepted one, which leaves the lack of TLS as the cause
  // of the refusal.
  setenv("SSL_CERT_FILE", shared_->ca_file.c_str(), 1);
  Session session;
  ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED,
            mailimap_socket_connect(session.get(), "127.0.0.1", shared_->a.plain_port()));
  EXPECT_EQ(MAIL_ERROR_SSL, CheckImapServerCertificate(session->imap_stream, "localhost"));
}

}  // namespace
