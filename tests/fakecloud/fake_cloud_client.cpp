/*
 * Signs a JWT with an RSA key made in this process, trades it for an access token at the fake's
 * token endpoint, and sends single requests through libcurl. A test registers the public half with
 * the fake while TokenFor signs with the private half, so both must come from the same run of the
 * program. TokenFor sends its request through Send, so the fake has to be started first. Failures
 * come back as values, an empty token or a status of 0.
 */
#include "fakecloud/fake_cloud_client.h"

#include <curl/curl.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <ctime>
#include <sstream>

namespace fake_cloud_test {

namespace {

// The static is built on the first call and shared from then on. A fresh key per call would leave
// signatures that don't match the public key already registered.
std::shared_ptr<EVP_PKEY> AccountKey() {
  static std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  return key;
}

std::string Pem(bool private_part) {
  std::shared_ptr<BIO> bio(BIO_new(BIO_s_mem()), BIO_free_all);
  if (private_part) {
    PEM_write_bio_PrivateKey(bio.get(), AccountKey().get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio.get(), AccountKey().get());
  }
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the bytes are copied out before bio is
  // released on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Unpadded, as JWTs need it. The single byte 0xFF gives "_" from its top six bits, and the two
// left over are shifted up by four to 48, which is "w": the result is "_w".
std::string Base64url(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

std::string Sign(const std::string& text) {
  std::shared_ptr<EVP_MD_CTX> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t size = 0;
  // The first EVP_DigestSign has no output buffer and only reports the largest size. The second
  // writes the signature and sets the real size, hence the resize below.
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, AccountKey().get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    return std::string();
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    return std::string();
  }
  signature.resize(size);
  return signature;
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // libcurl takes any other count as a write error and aborts the transfer.
  return size * count;
}

}  // namespace

std::string AccountPrivatePem() { return Pem(true); }
std::string AccountPublicPem() { return Pem(false); }

std::string TokenFor(const fake_cloud::FakeCloud& cloud, const std::string& user,
                     const std::vector<std::string>& scopes) {
  Json::Value header;
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  Json::Value claims;
  claims["iss"] = kAccount;
  claims["sub"] = user;
  std::string scope;
  for (const std::string& entry : scopes) scope += (scope.empty() ? "" : " ") + entry;
  claims["scope"] = scope;
  claims["aud"] = cloud.TokenUrl();
  // Both times come from the fake's clock, not the system's, so the token's hour is measured by
  // the clock of the service that checks it.
  const int64_t now = cloud.Now();
  claims["iat"] = static_cast<Json::Int64>(now);
  claims["exp"] = static_cast<Json::Int64>(now + 3600);
  // The signature covers exactly these characters, so the assertion must carry the same text
  // unchanged.
  const std::string signed_text = Base64url(Compact(header)) + "." + Base64url(Compact(claims));
  const std::string assertion = signed_text + "." + Base64url(Sign(signed_text));
  const Answer answer = Send("POST", cloud.TokenUrl(), "",
                             "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + assertion,
                             "application/x-www-form-urlencoded");
  Json::Value parsed;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(answer.body);
  if (answer.status != 200 || !Json::parseFromStream(reader, in, &parsed, &errors)) return std::string();
  return parsed["access_token"].asString();
}

Answer Send(const std::string& verb, const std::string& url, const std::string& token, const std::string& body,
            const std::string& content_type) {
  Answer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return answer;
  curl_slist* headers = nullptr;
  if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty proxy also overrides the proxy environment variables, which could otherwise divert
  // loopback requests.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (verb != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets a body with NUL bytes go out whole; libcurl doesn't copy it, and body
    // outlives the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  const auto start = std::chrono::steady_clock::now();
  // On a transport error status stays 0, though body may hold the part that arrived.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace fake_cloud_test
