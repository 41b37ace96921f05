/*
 * Names data types for display, splits the excluded-folder list and puts a run's settings back to
 * their starting values. Creating a ServerMigrationParams also runs its Reset, which runs the base
 * class's first; neither touches excluded_folders, which SetExcludeFolders replaces as a whole.
 */
#include "migration/engine/migration_params.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"

const char16_t* GetDataTypeText(int32_t data_type) {
  static constexpr const char16_t* kTexts[] = {u"None", u"Calendar", u"Contact", u"Email",
                                               u"Unknown (Tasks, Notes etc.)", u"Last Entity Type"};
  size_t index = 0;
  // Counts the bits up to the highest one set, stopping at 5 so that the index stays inside
  // kTexts: 4 takes three shifts and gives "Email", 5 (calendar and e-mail) gives the same, and 16
  // or more gives the last entry. The unsigned copy shifts in zeros, so a negative value ends at
  // the last entry too.
  for (uint32_t bits = static_cast<uint32_t>(data_type); bits != 0 && index < 5; bits >>= 1) ++index;
  return kTexts[index];
}

HRESULT MigrationParams::SetExcludeFolders(const char16_t* folders) {
  FRAME_BEGIN("MigrationParams::SetExcludeFolders", TRACE_CAT_MIGRATION);
  excluded_folders.clear();
  if (folders == nullptr) FRAME_RETURN();
  std::u16string_view rest = folders;
  while (true) {
    const size_t comma = rest.find(u',');
    // With no comma left the count is npos, so the token is the whole rest; "Drafts, ,Sent" yields
    // "Drafts" and "Sent".
    std::u16string_view token = rest.substr(0, comma);
    while (!token.empty() && IsUnicodeWhitespace(token.front())) token.remove_prefix(1);
    while (!token.empty() && IsUnicodeWhitespace(token.back())) token.remove_suffix(1);
    if (!token.empty()) excluded_folders.emplace_back(token);
    if (comma == std::u16string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  FRAME_RETURN();
}

void MigrationParams::Reset() {
  destination_domain.clear();
  data_types = 0;
  extra_mail_folders = 0;
  force_restart = false;
  archive_destination = false;
  log_secure_data = false;
  retry_count = 1;
  calendar_fanout = false;
  error_reports = false;
  service_account_email.clear();
  service_account_key_path.clear();
  service_account_key_password.clear();
  service_account_json_path.clear();
  destination_admin.clear();
  label_prefix = false;
  custom_label_prefix.clear();
  hidden_folders = false;
}

HRESULT ServerMigrationParams::CreateInstance(ServerMigrationParams** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  ServerMigrationParams* params = new (std::nothrow) ServerMigrationParams();
  if (params == nullptr) return E_OUTOFMEMORY;
  params->Reset();
  *out = params;
  return S_OK;
}

void ServerMigrationParams::Reset() {
  // The override replaces the base version, so without this call the shared settings would keep
  // their old values.
  MigrationParams::Reset();
  source_server.clear();
  source_admin.clear();
  outlook_profile.clear();
  pst_base_folder.clear();
  user_list_file.clear();
  user_names.clear();
  id_mapping_file.clear();
  translate_conflicting_events = false;
  imap_security = 0;
  imap_port = 0;
  imap_path_prefix.clear();
  imap_server_type.clear();
  imap_search_caps = -1;
  imap_admin_id.clear();
  // The password's bytes are wiped before its memory goes back.
  std::fill(imap_admin_password.begin(), imap_admin_password.end(), u'\0');
  imap_admin_password.clear();
  public_folders = false;
  public_folder_mapping_file.clear();
}
