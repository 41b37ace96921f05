// Certificates made at run time for the loopback TLS servers of the tests: a
// test CA and server certificates it signs (or self-signed ones), with the
// names and validity a test asks for. Keys are P-256; files are PEM.
#pragma once

#include <string>
#include <vector>

namespace test_certs {

struct CertificateRequest {
  std::string common_name = "Mivex test server";
  std::vector<std::string> dns_names;  // subjectAltName DNS entries
  std::vector<std::string> ip_addresses;  // subjectAltName IP entries
  long not_before_offset = -3600;  // seconds from now
  long not_after_offset = 7 * 24 * 3600;
};

struct KeyPair {
  std::string certificate_pem;
  std::string key_pem;
};

// A CA certificate (basicConstraints CA:TRUE) and its key.
bool MakeCertificateAuthority(const std::string& common_name, KeyPair* ca);
// A server certificate signed by the CA, or self-signed when ca is null.
bool MakeServerCertificate(const CertificateRequest& request, const KeyPair* ca, KeyPair* server);
// The DER bytes of a PEM certificate ("" when it does not parse).
std::string PemToDer(const std::string& pem);

bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace test_certs
