/*
 * Keeps the wizard's settings as one record, moves it to and from an XML file, checks it for
 * completeness and turns it into the parameters of a run. Members may be unset, which differs from
 * false or zero: the reader of a member supplies the default through SwitchOr or NumberOr.
 * FillServerMigrationParams resets the parameters, lets FillMigrationParams write the common part
 * and then adds the source's part. Many values are also written to process-wide flags, so filling
 * has effects beyond the object passed in. The IMAP administrator's password travels outside the
 * XML, through the password manager.
 */
#include "mivex_ui/settings/migration_configuration_data.h"

#include <mutex>
#include <set>
#include <string>

#include "migration/engine/migration_common.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_params.h"
#include "mivex_ui/settings/password_manager.h"
#include "platform/known_folders.h"
#include "platform/memory_stream.h"
#include "platform/task_memory.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"
#include "utilities/xml_utils.h"

namespace {

constexpr uint32_t kDefaultUsersAtATime = 25;
// The standard IMAP port, used when the settings hold none.
constexpr uint32_t kDefaultImapPort = 143;

// The member of a date text in the run's parameters: unset for an empty or
// unset text, else the text read as a date only.
HRESULT FillDate(const CoTaskMemStringW& text, DateTime* date, const char16_t** flag) {
  // Drops a date left from an earlier fill. The flag gets the text before it is parsed, so it
  // holds the text even when parsing fails.
  date->Reset();
  *flag = KeepFlagText(text.get() != nullptr ? text.get() : u"");
  if (!MigrationConfigurationData::Filled(text)) return S_OK;
  return date->SetRFC3339Internal(text.get(), true);
}

// Turns an unset text into an empty one, as a string cannot be built from a null pointer.
std::u16string TextOf(const CoTaskMemStringW& text) { return text.get() != nullptr ? text.get() : u""; }

// The text into the parameter field and the same text (kept) into the flag.
void FillText(const CoTaskMemStringW& text, std::u16string* field, const char16_t** flag) {
  *field = TextOf(text);
  *flag = KeepFlagText(field->c_str());
}

}  // namespace

// The flags are bare pointers and outlive the settings record, so they must not point into its
// members or into a parameter object. Equal texts share one entry: keeping "a.csv" twice answers
// the same address, and memory grows only with distinct texts. Null stays null.
const char16_t* KeepFlagText(const char16_t* text) {
  if (text == nullptr) return nullptr;
  // Node-based, never shrinks: a kept text's address stays valid.
  static std::mutex lock;
  // Allocated once and not deleted, so the flags' pointers stay valid even while static objects
  // are destroyed at exit.
  static std::set<std::u16string>* kept = new std::set<std::u16string>();
  std::lock_guard<std::mutex> guard(lock);
  return kept->insert(text).first->c_str();
}

// The body runs before the members are destroyed, so the password's buffer is still there to be
// wiped.
MigrationConfigurationData::~MigrationConfigurationData() { imap_admin_password.Wipe(); }

// Returns the record to the unset state, in which readers fall back to their defaults. The
// password must be wiped before it is freed, as the buffer is out of reach afterwards. A new
// member needs its own line here, or its old value survives.
void MigrationConfigurationData::Clear() {
  imap_admin_password.Wipe();
  imap_admin_password.Free();
  server_name.Free();
  exchange_admin.Free();
  exchange_profile_name.Free();
  psts_folder_path.Free();
  imap_security_type.Reset();
  imap_port_number.Reset();
  imap_path_prefix.Free();
  imap_server_type.Free();
  vorlix_domain.Free();
  service_account_email.Free();
  service_account_key_path.Free();
  service_account_json_path.Free();
  migration_user_list_filename.Free();
  is_migrate_to_kestrum.Reset();
  is_migrate_hidden_folders.Reset();
  is_migrate_email.Reset();
  is_migrate_contacts.Reset();
  is_migrate_deleted_messages.Reset();
  is_migrate_calendar.Reset();
  is_migrate_public_folders.Reset();
  is_migrate_junk_emails.Reset();
  email_migration_start_date.Free();
  email_migration_end_date.Free();
  calendar_migration_start_date.Free();
  calendar_migration_end_date.Free();
  num_users_to_run_in_parallel.Reset();
  exclude_top_level_folders.Free();
  is_exchange.Reset();
  mivex_source.Reset();
  vorlix_calvane_admin_user.Free();
  id_mapping_filename.Free();
  imap_search_caps.Reset();
  imap_admin_user.Free();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Ties each element name to a member, in both directions: the same rows serve loading and saving.
// The names are the file format, so a renamed element no longer matches files already saved.
// Switches and numbers are child elements because their members are objects, which lets a missing
// element stay unset. The password has no row and therefore does not reach the file.
const XmlParsingTable* MigrationConfigurationData::XmlMemberTable() {
  using D = MigrationConfigurationData;
  // Static storage is needed, since the caller keeps a pointer to the table and the table refers
  // to these rows.
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"ExchangeProfileName", u"", u"", MAPPED_MEMBER(D, exchange_profile_name)),
      XmlTextElementNode(u"PstsFolderPath", u"", u"", MAPPED_MEMBER(D, psts_folder_path)),
      XmlTextElementNode(u"ServerName", u"", u"", MAPPED_MEMBER(D, server_name)),
      XmlTextElementNode(u"ExchangeAdmin", u"", u"", MAPPED_MEMBER(D, exchange_admin)),
      XmlTextElementNode(u"VorlixDomain", u"", u"", MAPPED_MEMBER(D, vorlix_domain)),
      XmlTextElementNode(u"ServiceAccountEmail", u"", u"", MAPPED_MEMBER(D, service_account_email)),
      XmlTextElementNode(u"ServiceAccountKeyPath", u"", u"", MAPPED_MEMBER(D, service_account_key_path)),
      XmlTextElementNode(u"ServiceAccountJsonPath", u"", u"", MAPPED_MEMBER(D, service_account_json_path)),
      XmlTextElementNode(u"MigrationUserListFilename", u"", u"", MAPPED_MEMBER(D, migration_user_list_filename)),
      XmlChildElementNode(u"IsMigrateEmail", u"", u"", MAPPED_MEMBER(D, is_migrate_email)),
      XmlChildElementNode(u"IsMigratePublicFolders", u"", u"", MAPPED_MEMBER(D, is_migrate_public_folders)),
      XmlChildElementNode(u"IsMigrateToKestrum", u"", u"", MAPPED_MEMBER(D, is_migrate_to_kestrum)),
      XmlChildElementNode(u"IsMigrateHiddenFolders", u"", u"", MAPPED_MEMBER(D, is_migrate_hidden_folders)),
      XmlChildElementNode(u"IsMigrateContacts", u"", u"", MAPPED_MEMBER(D, is_migrate_contacts)),
      XmlChildElementNode(u"IsMigrateDeletedMessages", u"", u"", MAPPED_MEMBER(D, is_migrate_deleted_messages)),
      XmlChildElementNode(u"IsMigrateCalendar", u"", u"", MAPPED_MEMBER(D, is_migrate_calendar)),
      XmlChildElementNode(u"IsMigrateJunkEmails", u"", u"", MAPPED_MEMBER(D, is_migrate_junk_emails)),
      XmlTextElementNode(u"EmailMigrationStartDate", u"", u"", MAPPED_MEMBER(D, email_migration_start_date)),
      XmlTextElementNode(u"EmailMigrationEndDate", u"", u"", MAPPED_MEMBER(D, email_migration_end_date)),
      XmlTextElementNode(u"CalendarMigrationStartDate", u"", u"", MAPPED_MEMBER(D, calendar_migration_start_date)),
      XmlTextElementNode(u"CalendarMigrationEndDate", u"", u"", MAPPED_MEMBER(D, calendar_migration_end_date)),
      XmlChildElementNode(u"NumUsersToRunInParallel", u"", u"", MAPPED_MEMBER(D, num_users_to_run_in_parallel)),
      XmlTextElementNode(u"ExcludeTopLevelFolders", u"", u"", MAPPED_MEMBER(D, exclude_top_level_folders)),
      XmlChildElementNode(u"IsExchange", u"", u"", MAPPED_MEMBER(D, is_exchange)),
      XmlChildElementNode(u"MivexSource", u"", u"", MAPPED_MEMBER(D, mivex_source)),
      XmlChildElementNode(u"IMAPSecurityType", u"", u"", MAPPED_MEMBER(D, imap_security_type)),
      XmlChildElementNode(u"IMAPPortNumber", u"", u"", MAPPED_MEMBER(D, imap_port_number)),
      XmlTextElementNode(u"IMAPPathPrefix", u"", u"", MAPPED_MEMBER(D, imap_path_prefix)),
      XmlTextElementNode(u"IMAPServerType", u"", u"", MAPPED_MEMBER(D, imap_server_type)),
      XmlTextElementNode(u"VorlixCalvaneAdminUser", u"", u"", MAPPED_MEMBER(D, vorlix_calvane_admin_user)),
      XmlTextElementNode(u"IdMappingFilename", u"", u"", MAPPED_MEMBER(D, id_mapping_filename)),
      XmlChildElementNode(u"IMAPSearchCaps", u"", u"", MAPPED_MEMBER(D, imap_search_caps)),
      XmlTextElementNode(u"IMAPAdminUser", u"", u"", MAPPED_MEMBER(D, imap_admin_user)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
#pragma GCC diagnostic pop

// Names the document's root element and links it to this class, whose own rows come from
// XmlMemberTable.
const XmlParsingTable* MigrationConfigurationData::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlRootNode<MigrationConfigurationData>(u"MigrationConfiguration", u"", u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Goes through the switches and numbers that are present and lets each turn its text into a value;
// unset ones are skipped. A new member of either kind must be added to its list, or its value
// stays unparsed. The answer is S_OK even for unreadable text.
HRESULT MigrationConfigurationData::ParseAll() {
  // The value objects read any text; their results are not checked.
  for (OwnedPtr<BooleanValueObject>* member :
       {&is_migrate_to_kestrum, &is_migrate_hidden_folders, &is_migrate_email, &is_migrate_contacts,
        &is_migrate_deleted_messages, &is_migrate_calendar, &is_migrate_public_folders, &is_migrate_junk_emails,
        &is_exchange}) {
    if (*member) (*member)->ParseAll();
  }
  for (OwnedPtr<Number>* member : {&imap_security_type, &imap_port_number, &num_users_to_run_in_parallel,
                                   &mivex_source, &imap_search_caps}) {
    if (*member) (*member)->ParseAll();
  }
  return S_OK;
}

// Null clears the member. Otherwise the copy is made first, so a failed allocation keeps the old
// text, and a text that points into the member itself is still read before it is replaced.
HRESULT MigrationConfigurationData::SetText(CoTaskMemStringW* member, const char16_t* text) {
  if (member == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    member->Free();
    return S_OK;
  }
  CoTaskMemStringW copy;
  const HRESULT hr = copy.Assign(text);
  if (FAILED(hr)) return hr;
  *member = std::move(copy);
  return S_OK;
}

// The new object is created before the old one is dropped, so a failure leaves the member as it
// was. On success the member owns it.
HRESULT MigrationConfigurationData::SetSwitch(OwnedPtr<BooleanValueObject>* member, bool value) {
  if (member == nullptr) return E_INVALIDARG;
  BooleanValueObject* created = nullptr;
  const HRESULT hr = BooleanValueObject::CreateInstance(value, &created);
  if (FAILED(hr)) return hr;
  member->Reset(created);
  return S_OK;
}

// Keeps the old number on failure, in the same way as SetSwitch.
HRESULT MigrationConfigurationData::SetNumber(OwnedPtr<Number>* member, uint32_t value) {
  if (member == nullptr) return E_INVALIDARG;
  Number* created = nullptr;
  const HRESULT hr = Number::CreateInstance(value, &created);
  if (FAILED(hr)) return hr;
  member->Reset(created);
  return S_OK;
}

// Wiping comes first because SetText would release the old password without it. The old one is
// therefore gone even when the new one cannot be stored, and the argument must not point into the
// member.
HRESULT MigrationConfigurationData::SetImapAdminPassword(const char16_t* password) {
  imap_admin_password.Wipe();
  imap_admin_password.Free();
  return SetText(&imap_admin_password, password);
}

// Loading and saving both go through here, so they agree on the place. The folder is created as a
// side effect, and the output is freed first, so it is null after a failure.
HRESULT MigrationConfigurationData::GetConfigFilePath(CoTaskMemStringW* path) {
  FRAME_BEGIN("MigrationConfigurationData::GetConfigFilePath", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(path != nullptr);
  path->Free();
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationCommon::CreateMigrationLogSubfolder(kConfigFolderName, folder.Receive()));
  FRAME_CHECK_HR(path->Assign(JoinPath(folder.get(), kConfigFileName).c_str()));
  FRAME_RETURN();
}

// The caller gets a record to own even when the answer is a failure, so the result tells whether
// the settings were loaded, not whether there is an object. The exceptions are a null argument and
// a lack of memory for the empty record.
HRESULT MigrationConfigurationData::LoadConfigDataFromFile(MigrationConfigurationData** out) {
  FRAME_BEGIN("MigrationConfigurationData::LoadConfigDataFromFile", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  // Whatever happens below, the caller receives a record.
  OwnedPtr<MigrationConfigurationData> empty(new (std::nothrow) MigrationConfigurationData());
  if (!empty) FRAME_FAIL(E_OUTOFMEMORY);
  // The checks below may return at several places; this destructor runs on each of them and hands
  // out the empty record if nothing was loaded. It is declared after the record's owner and so is
  // destroyed before it, while the owner still has something to give. After a successful load the
  // owner frees the unused record.
  struct HandOut {
    OwnedPtr<MigrationConfigurationData>* record;
    MigrationConfigurationData** out;
    ~HandOut() {
      if (*out == nullptr) *out = record->Detach();
    }
  } hand_out{&empty, out};

  CoTaskMemStringW path;
  FRAME_CHECK_HR(GetConfigFilePath(&path));
  RefPtr<MemoryStream> stream;
  // A missing file ends the load here, with the error and the empty record.
  FRAME_CHECK_HR_NO_ASSERT(LoadFileToIStream(path.get(), stream.Receive()));
  MigrationConfigurationData* parsed = nullptr;
  const HRESULT parse_hr = XmlParser::ParseObjectFromXml(stream.get(), &parsed);
  // Takes ownership before the result is looked at, so that a partly built record is freed when
  // parsing failed.
  OwnedPtr<MigrationConfigurationData> loaded(parsed);
  if (FAILED(parse_hr)) {
    TRACE_LINE("MigrationConfigurationData::LoadConfigDataFromFile", TRACE_LEVEL_ERROR, TRACE_CAT_XML,
               u"Unable to parse given xml");
    Tracer::TraceStream(TRACE_LEVEL_ERROR, TRACE_CAT_XML, stream.get());
    FRAME_FAIL_NO_ASSERT(parse_hr);
  }
  // Applies to a file without a server type, because HasRequiredFields insists on one for IMAP.
  if (loaded->imap_server_type.IsNull()) FRAME_CHECK_HR(loaded->imap_server_type.Assign(kOtherImapServerTypeName));
  if (Filled(loaded->imap_admin_user)) {
    PasswordManager passwords;
    CoTaskMemStringW password;
    // A password that cannot be fetched is not a load error; the record simply comes back without
    // it.
    if (SUCCEEDED(passwords.GetAdminPassword(loaded->imap_admin_user.get(), password.Receive()))) {
      loaded->imap_admin_password = std::move(password);
    }
    // Runs after success and failure alike, so nothing the lookup left in the local copy is freed
    // unwiped.
    password.Wipe();
  }
  *out = loaded.Detach();
  FRAME_RETURN();
}

// The whole XML is built in memory first, so a failure while building leaves an existing file
// untouched.
HRESULT MigrationConfigurationData::SaveToFile(const char16_t* path) const {
  FRAME_BEGIN("MigrationConfigurationData::SaveToFile", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(path != nullptr && path[0] != u'\0');
  RefPtr<MemoryStream> stream;
  FRAME_CHECK_HR(XmlParser::BuildXmlFromObject(this, stream.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(XmlUtils::WriterMemoryStreamToFile(stream.get(), path));
  FRAME_RETURN();
}

// Answers S_OK or E_FAIL without telling which field is missing. An unset is_exchange counts as
// IMAP here, whereas the methods that fill the parameters take it as Exchange.
HRESULT MigrationConfigurationData::HasRequiredFields() const {
  if (SwitchOr(is_exchange, false)) {
    if (mivex_source) {
      // Each kind of source needs its own fields: a profile name, a folder, or else a server and
      // an administrator.
      switch (mivex_source->value) {
        case kSourceKindOutlookProfile:
          if (!Filled(exchange_profile_name)) return E_FAIL;
          break;
        case kSourceKindPstFolder:
          if (!Filled(psts_folder_path)) return E_FAIL;
          break;
        default:
          if (!Filled(server_name) || !Filled(vorlix_calvane_admin_user)) return E_FAIL;
          break;
      }
    }
  } else {
    // Port 0 counts as missing, while the security type only has to be set, whatever its value.
    if (!Filled(server_name) || !imap_port_number || imap_port_number->value == 0 || !imap_security_type ||
        !Filled(imap_server_type)) {
      return E_FAIL;
    }
  }
  if (!Filled(vorlix_domain)) return E_FAIL;
  // The service account is given either by the JSON file alone or by address and key file
  // together. JSON plus an address is refused, as is an address without a key file.
  if (Filled(service_account_json_path)) {
    if (Filled(service_account_email) || Filled(service_account_key_path)) return E_FAIL;
  } else if (!Filled(service_account_email) || !Filled(service_account_key_path)) {
    return E_FAIL;
  }
  const bool public_folders = SwitchOr(is_migrate_public_folders, false);
  // Only a public folder run may do without a list file.
  if (!public_folders && !Filled(migration_user_list_filename)) return E_FAIL;
  // Unset kinds count as on, so this fails only when mail, contacts and calendar are all switched
  // off explicitly and public folders are not on.
  if (!SwitchOr(is_migrate_email, true) && !SwitchOr(is_migrate_contacts, true) &&
      !SwitchOr(is_migrate_calendar, true) && !public_folders) {
    return E_FAIL;
  }
  return S_OK;
}

// Writes the part that does not depend on the kind of source, mostly as pairs of a parameter and
// its flag that must agree. A failure on the way leaves both partly written, so the caller must
// not start a run with them.
HRESULT MigrationConfigurationData::FillMigrationParams(MigrationParams* params) const {
  FRAME_BEGIN("MigrationConfigurationData::FillMigrationParams", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(params != nullptr);
  FillText(vorlix_domain, &params->destination_domain, &FLAGS_vorlix_domain);
  FLAGS_enable_contact_migration = SwitchOr(is_migrate_contacts, true);
  FLAGS_enable_calendar_migration = SwitchOr(is_migrate_calendar, true);
  FLAGS_enable_email_migration = SwitchOr(is_migrate_email, true);
  // Built from the flags set just above, so the two cannot differ. Contacts and mail without
  // calendar give kDataTypeContacts | kDataTypeEmail.
  params->data_types = (FLAGS_enable_contact_migration ? kDataTypeContacts : 0) |
                       (FLAGS_enable_calendar_migration ? kDataTypeCalendar : 0) |
                       (FLAGS_enable_email_migration ? kDataTypeEmail : 0);
  // Unlike the main data kinds, junk and deleted mail must be switched on explicitly.
  params->extra_mail_folders = (SwitchOr(is_migrate_junk_emails, false) ? kExtraFoldersJunkMail : 0) |
                               (SwitchOr(is_migrate_deleted_messages, false) ? kExtraFoldersDeletedItems : 0);
  // Not a saved setting: a fill turns it off, and the review page sets both again from its box
  // afterwards.
  params->force_restart = false;
  FLAGS_force_restart = false;
  params->archive_destination = SwitchOr(is_migrate_to_kestrum, false);
  FLAGS_migrate_to_kestrum = params->archive_destination;
  params->hidden_folders = SwitchOr(is_migrate_hidden_folders, false);
  FLAGS_enable_hidden_folders_migration = params->hidden_folders;

  // A date that cannot be read ends the fill with its error; an empty one is accepted and leaves
  // that end of the range open.
  FRAME_CHECK_HR(FillDate(email_migration_start_date, &params->email_start_date, &FLAGS_email_migration_start_date));
  FRAME_CHECK_HR(FillDate(email_migration_end_date, &params->email_end_date, &FLAGS_email_migration_end_date));
  FRAME_CHECK_HR(
      FillDate(calendar_migration_start_date, &params->calendar_start_date, &FLAGS_calendar_migration_start_date));
  FRAME_CHECK_HR(FillDate(calendar_migration_end_date, &params->calendar_end_date, &FLAGS_calendar_migration_end_date));
  if (Filled(exclude_top_level_folders)) {
    FRAME_CHECK_HR(params->SetExcludeFolders(exclude_top_level_folders.get()));
    FLAGS_exclude_top_level_folders = KeepFlagText(exclude_top_level_folders.get());
  }

  // From here the direction turns: these options have no member in the record, so the flags are
  // the source and the parameters take their values.
  params->log_secure_data = FLAGS_log_secure_data;
  params->retry_count = FLAGS_retry_count;
  params->calendar_fanout = FLAGS_enable_calendar_fanout;
  params->error_reports = FLAGS_enable_error_reports;
  // Takes effect only when both flags are on.
  params->label_prefix = FLAGS_enable_label_prefix && FLAGS_enable_label_prefixes;
  // These two flags may be null, which a string cannot be built from.
  params->custom_label_prefix = FLAGS_custom_label_prefix != nullptr ? FLAGS_custom_label_prefix : u"";
  params->service_account_key_password =
      FLAGS_service_account_key_password != nullptr ? FLAGS_service_account_key_password : u"";

  FillText(service_account_email, &params->service_account_email, &FLAGS_service_account_email);
  FillText(service_account_key_path, &params->service_account_key_path, &FLAGS_service_account_key_path);
  FillText(service_account_json_path, &params->service_account_json_path, &FLAGS_service_account_json_path);
  FillText(vorlix_calvane_admin_user, &params->destination_admin, &FLAGS_vorlix_admin);
  FRAME_RETURN();
}

// The reset has to come first, because it would otherwise wipe what FillMigrationParams writes.
// Afterwards the object holds nothing from an earlier run, though the flags are not reset as a
// group.
HRESULT MigrationConfigurationData::FillServerMigrationParams(ServerMigrationParams* params) const {
  FRAME_BEGIN("MigrationConfigurationData::FillServerMigrationParams", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(params != nullptr);
  params->Reset();
  FRAME_CHECK_HR(FillMigrationParams(params));
  FillText(server_name, &params->source_server, &FLAGS_source_server);
  FillText(exchange_admin, &params->source_admin, &FLAGS_exchange_admin_login);
  FillText(exchange_profile_name, &params->outlook_profile, &FLAGS_exchange_profile_name);
  FillText(psts_folder_path, &params->pst_base_folder, &FLAGS_pst_base_folder);
  // An unset source leaves the value that the reset gave.
  if (mivex_source) params->source_kind = static_cast<int32_t>(mivex_source->value);
  FillText(migration_user_list_filename, &params->user_list_file, &FLAGS_filename);
  // The settings name users through a file, not a list; for public folders PrepareMigration later
  // puts its dummy user here.
  params->user_names.clear();
  FillText(id_mapping_filename, &params->id_mapping_file, &FLAGS_id_mapping_file);
  params->translate_conflicting_events = FLAGS_translate_conflicting_events;
  params->imap_security = static_cast<int32_t>(NumberOr(imap_security_type, 0));
  FLAGS_imap_security = params->imap_security;
  // An unset port becomes 143.
  params->imap_port = static_cast<int32_t>(NumberOr(imap_port_number, kDefaultImapPort));
  FLAGS_imap_port = params->imap_port;
  FillText(imap_path_prefix, &params->imap_path_prefix, &FLAGS_imap_path_prefix);
  FillText(imap_server_type, &params->imap_server_type, &FLAGS_imap_server_type);
  params->imap_search_caps = static_cast<int32_t>(NumberOr(imap_search_caps, 0));
  FillText(imap_admin_user, &params->imap_admin_id, &FLAGS_imap_admin_id);
  params->imap_admin_password = TextOf(imap_admin_password);
  FLAGS_imap_admin_password = Filled(imap_admin_password) ? KeepFlagText(imap_admin_password.get()) : u"";
  params->public_folders = SwitchOr(is_migrate_public_folders, false);
  FLAGS_enable_public_folder_migration = params->public_folders;
  // The same file name goes to both the user list and the mapping file. For a public folder run
  // PrepareMigration then clears the user list and keeps this one.
  FillText(migration_user_list_filename, &params->public_folder_mapping_file, &FLAGS_public_folder_mapping_file);
  // This value goes to the flag alone. With nothing set, 25 users run at a time.
  FLAGS_num_threads = static_cast<int32_t>(NumberOr(num_users_to_run_in_parallel, kDefaultUsersAtATime));
  // Stored the other way round from the setting: an unset is_exchange counts as true and so leaves
  // IMAP off.
  FLAGS_enable_imap = !SwitchOr(is_exchange, true);
  FRAME_RETURN();
}
