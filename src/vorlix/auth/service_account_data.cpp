/*
 * Maps the service account's key file to an object, tells whether the needed texts are present,
 * and overwrites the texts when the object goes away. The wiping helper is shared with the token
 * response.
 */
#include "vorlix/auth/service_account_data.h"

#include <openssl/crypto.h>

// The length counts 2-byte units, so 5 characters wipe 10 bytes. A null text skips the overwrite,
// and the text is null afterwards.
void WipeCountedString(CountedStringW& text) {
  // The buffer is this string's own; its characters are overwritten in place.
  if (!text.IsNull()) OPENSSL_cleanse(const_cast<char16_t*>(text.get()), text.Length() * sizeof(char16_t));
  text.Free();
}

// Runs before the members' own destructors, which would free the texts without overwriting them. A
// text added to the member table needs a line here too.
ServiceAccountJsonKey::~ServiceAccountJsonKey() {
  WipeCountedString(private_key_id);
  WipeCountedString(private_key);
  WipeCountedString(client_email);
  WipeCountedString(client_id);
  WipeCountedString(project_id);
  WipeCountedString(type);
}

const JsonParsingTable* ServiceAccountJsonKey::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("private_key_id", MAPPED_MEMBER(ServiceAccountJsonKey, private_key_id)),
      JsonStringNode("private_key", MAPPED_MEMBER(ServiceAccountJsonKey, private_key)),
      JsonStringNode("client_email", MAPPED_MEMBER(ServiceAccountJsonKey, client_email)),
      JsonStringNode("client_id", MAPPED_MEMBER(ServiceAccountJsonKey, client_id)),
      JsonStringNode("project_id", MAPPED_MEMBER(ServiceAccountJsonKey, project_id)),
      JsonStringNode("type", MAPPED_MEMBER(ServiceAccountJsonKey, type)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

HRESULT ServiceAccountJsonKey::ParseAll() {
  const bool complete = !private_key_id.IsNull() && !private_key.IsNull() && !client_email.IsNull() &&
                        !client_id.IsNull() && !type.IsNull();
  return complete ? S_OK : E_FAIL;
}
