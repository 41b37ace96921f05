/*
 * Carries a user's contacts, their pictures and, if enabled, their distribution lists from MAPI
 * folders to the people service. Each contact the walk brings is translated, created, given its
 * picture, told to the listener and stamped, in an order that lets a later run take up an ended
 * one. Creation answers fill a map from address to resource name, and the walk leaves behind the
 * folders it saw; the group phase needs both, so it runs after the contacts. Login and network
 * failures end the pass, except a connection lost while sending a picture.
 */
#include "sync/people/people_migration_task.h"

#include <new>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/service_results.h"
#include "platform/wide_text.h"
#include "sync/people/outlook_to_person_translator.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser.h"
#include "vorlix/http/http_client.h"
#include "vorlix/people/person.h"
#include "vorlix/transport/vdata_login.h"

namespace {

constexpr int32_t kPeopleMigrationTaskType = 0x50;
// Login statuses with a notice to the helper.
constexpr int32_t kLoginStatusRefused = 7;
constexpr int32_t kLoginStatusNeedsNotice = 12;
// The one-off members of a distribution list: PSETID_Address 0x8054, PT_MV_BINARY.
constexpr LONG kDistListOneOffMembersId = 0x8054;
constexpr LONG kGroupRowBatch = 25;

// The item's mark of a person whose picture is still to be sent: its
// resource name, in the system's own property set.
constexpr char16_t kPendingPictureName[] = u"PR_PENDING_PICTURE_RESOURCE_NAME";

// Lowers one UTF-16 unit at a time. The keys of email_resource_map_ are made with it, so storing
// and lookup must both use it, or addresses differing only in case would not match.
std::u16string Lowered(std::u16string_view text) {
  std::u16string lowered(text);
  for (char16_t& c : lowered) c = WideToLower(c);
  return lowered;
}

// Owns a parsed or translated person.
using PersonHolder = OwnedPtr<people::Person>;

}  // namespace

PeopleMigrationTask::PeopleMigrationTask() : TaskBase(kPeopleMigrationTaskType) {}

PeopleMigrationTask::~PeopleMigrationTask() = default;

HRESULT PeopleMigrationTask::CreateInstance(NamedPropCache* cache, SyncHelper* helper,
                                            ContactSyncController* controller, ContactSyncListener* listener,
                                            PeopleContactsConnection* connection, const char16_t* user,
                                            IUnknown* extra, PeopleMigrationTask** out) {
  FRAME_BEGIN("PeopleMigrationTask::CreateInstance", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(cache != nullptr && helper != nullptr && controller != nullptr && listener != nullptr &&
                  connection != nullptr && user != nullptr && out != nullptr);
  // The task is held until every step has succeeded, so a failure in Initialize or in a tag lookup
  // drops it and the caller's pointer stays null.
  RefPtr<PeopleMigrationTask> task(new (std::nothrow) PeopleMigrationTask());
  if (!task) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(task->Initialize());
  task->cache_.Assign(cache);
  task->helper_.Assign(helper);
  task->controller_.Assign(controller);
  task->listener_.Assign(listener);
  task->extra_.Assign(extra);
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(task->sync_tags_.Receive()));
  FRAME_CHECK_HR(cache->GetContactNamedPropTags(task->contact_tags_.Receive()));
  task->connection_.Assign(connection);
  *out = task.Detach();
  FRAME_RETURN();
}

HRESULT PeopleMigrationTask::OnAddNewScheduledTask(uint32_t, uint32_t) {
  return helper_->OnScheduledTaskAdded(this);
}

HRESULT PeopleMigrationTask::OnScheduledTaskCancelled() { return helper_->OnScheduledTaskCancelled(this); }

// Runs contacts, then groups, then the listener's ending, and settles on one result. A failure to
// start skips the contacts, but unless it is fatal the group phase still runs; the ending is told
// in every case.
HRESULT PeopleMigrationTask::DoWork() {
  FRAME_BEGIN("PeopleMigrationTask::DoWork", TRACE_CAT_CONTACT);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Migration started.");
  HRESULT result = listener_->UploadStarting();
  if (SUCCEEDED(result)) result = MigrateContacts();
  if (!IsContactUploadFatal(result)) {
    const bool groups = controller_->IsContactGroupUploadEnabled();
    const HRESULT group_result = groups ? MigrateContactGroups() : TraceSkippedGroups();
    // A failed group upload replaces the contacts' result, while a successful one leaves an
    // earlier contact failure standing. With groups disabled only a fatal result counts, so a
    // failed read of the lists for tracing does not spoil a good pass.
    if (IsContactUploadFatal(group_result) || (groups && FAILED(group_result))) result = group_result;
  }
  // The listener records the pass, one a refused account or the network
  // ended too (so the status file holds its failure); a failure it was given
  // stays the pass's answer, so a folder that could not be read is not
  // "migrated", and a fatal end stays the answer the step retries by.
  const HRESULT ending = listener_->UploadEnding(result);
  if (!IsContactUploadFatal(result)) {
    if (FAILED(ending)) result = ending;
    if (SUCCEEDED(result) && helper_->IsTaskStopped(this)) result = S_OK;
  }
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Migration finished.");
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// Remembers each folder the walk reaches, because GetMAPIContactGroupMap reads the distribution
// lists from those same folders afterwards. The list is cleared first, so a second pass starts
// with no folders of the first.
HRESULT PeopleMigrationTask::MigrateContacts() {
  FRAME_BEGIN("PeopleMigrationTask::MigrateContacts", TRACE_CAT_CONTACT);
  visited_.clear();
  ContactFolderWalk walk = MakeFolderWalk();
  walk.folder_seen = [this](IMAPIFolder* folder) {
    RefPtr<IMAPIFolder> kept;
    kept.Assign(folder);
    visited_.push_back(std::move(kept));
  };
  // The walk may fill sync_guid_, and the upload step hands on the address of the same member, so
  // the items uploaded after that are stamped with the new value.
  FRAME_CHECK_HR_NO_ASSERT(walk.Walk(&sync_guid_));
  FRAME_RETURN();
}

// Uploads a single folder without a folder_seen hook, so the folder does not join visited_ and its
// distribution lists are not gathered. It uses sync_guid_ as it stands.
HRESULT PeopleMigrationTask::UploadMessagesInFolder(IMAPIFolder* folder, const char16_t* path) {
  FRAME_BEGIN("PeopleMigrationTask::UploadMessagesInFolder", TRACE_CAT_CONTACT);
  ContactFolderWalk walk = MakeFolderWalk();
  FRAME_CHECK_HR_NO_ASSERT(walk.UploadFolder(folder, path));
  FRAME_RETURN();
}

// Sets the steps common to the whole pass and the single folder. They capture this, and the walk
// gets bare pointers, so a walk must not outlive the task; both callers keep it as a local.
ContactFolderWalk PeopleMigrationTask::MakeFolderWalk() {
  ContactFolderWalk walk(this, helper_.get(), controller_.get(), listener_.get());
  // The path is not part of a person.
  walk.upload_item = [this](IMAPIFolder* folder, const char16_t*, IMessage* item) {
    return UploadMessage(folder, item, &sync_guid_);
  };
  walk.copy_item = [this](IMAPIFolder* target, IMessage* item) { return CopyMessage(target, item); };
  return walk;
}

// Takes one contact in one of four ways: recorded by an earlier run, not translatable, created but
// still without its picture, or new. A translation error or a refusal is reported and the method
// succeeds; fatal failures and a picture not sent are returned to the walk.
HRESULT PeopleMigrationTask::UploadMessage(IMAPIFolder* folder, IMessage* item, const GUID* sync_guid) {
  FRAME_BEGIN("PeopleMigrationTask::UploadMessage", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && sync_guid != nullptr);
  // The service answered this contact's creation in an earlier run, which
  // recorded it and was ended before it could stamp it: it is stamped now,
  // never created a second time.
  bool recorded = false;
  FRAME_CHECK_HR(listener_->ContactRecordedEarlier(item, &recorded));
  if (recorded) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"An earlier run recorded a contact uploaded before it was stamped; it is "
                u"stamped now and not sent again.");
    // No resource name, etag or update time is at hand, since they come with a creation answer.
    // The listener hears that the contact is finished only once the stamp has been saved.
    FRAME_CHECK_HR(StampUploaded(item, nullptr, nullptr, nullptr, sync_guid));
    FRAME_CHECK_HR(listener_->ContactFinishedEarlier(item));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(listener_->ContactProcessingStarted(item));

  people::Person* translated = nullptr;
  RefPtr<MemoryStream> photo;
  // Translation runs before the pending mark is read because it also opens the picture, which the
  // pending path sends.
  const HRESULT translation = TranslateMAPIContact(item, &translated, photo.Receive());
  PersonHolder person(translated);
  // Any result but S_OK counts as failed, other success codes included. The item is marked failed
  // and the walk carries on.
  if (translation != S_OK) {
    FRAME_CHECK_HR(listener_->ContactUploadTranslationError(folder, item, translation));
    FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(item, sync_guid));
    FRAME_RETURN();
  }

  // The person is on the service already; only its picture is missing.
  CoTaskMemStringW pending;
  FRAME_CHECK_HR(GetPendingPicture(item, pending.Receive()));
  if (!pending.IsNull()) {
    // A person with just the resource name is enough for the picture and the stamp. If the contact
    // has lost its picture since, nothing is sent and StampUploaded removes the mark.
    PersonHolder known(new (std::nothrow) people::Person());
    if (!known) FRAME_FAIL(E_OUTOFMEMORY);
    FRAME_CHECK_HR(known->resourceName.Assign(pending.get()));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Sending the picture of %s, which an earlier attempt could not send.",
                pending.get());
    FRAME_CHECK_HR_NO_ASSERT(FinishCreatedContact(folder, item, known.get(), photo.get(), nullptr, sync_guid));
    FRAME_RETURN();
  }

  RefPtr<MemoryStream> response;
  people::Person* created_raw = nullptr;
  VDSTATUS status = VDSTATUS_OK;
  // UploadContact also succeeds when the service turned the contact down: then no person comes
  // back and status tells why. Hence the test below asks for both S_OK and a person.
  const HRESULT upload = UploadContact(folder, item, person.get(), response.Receive(), &created_raw, &status);
  PersonHolder created(created_raw);
  // Leaves before either finishing method, so a lost login or network puts neither a stamp nor a
  // failed mark on the contact.
  if (IsContactUploadFatal(upload)) FRAME_FAIL_NO_ASSERT(upload);
  if (upload == S_OK && created) {
    FRAME_CHECK_HR_NO_ASSERT(
        FinishCreatedContact(folder, item, created.get(), photo.get(), response.get(), sync_guid));
  } else {
    FRAME_CHECK_HR_NO_ASSERT(FinishRefusedContact(folder, item, upload, status, response.get(), sync_guid));
  }
  FRAME_RETURN();
}

// Entered right after a creation or, with only a resource name in created, for a picture left
// over. The order is pending mark, picture, report, stamp, so that an end in between leaves enough
// behind to go on from.
HRESULT PeopleMigrationTask::FinishCreatedContact(IMAPIFolder* folder, IMessage* item, people::Person* created,
                                                  MemoryStream* photo, MemoryStream* response,
                                                  const GUID* sync_guid) {
  FRAME_BEGIN("PeopleMigrationTask::FinishCreatedContact", TRACE_CAT_CONTACT);
  const DateTime* updated = nullptr;
  // Takes the time of the first source alone; with no metadata, source or time it stays null. The
  // pointer leads into created, which must outlive the stamp.
  if (created->metadata && created->metadata->sources.GetCount() > 0 &&
      !created->metadata->sources[0]->updateTime.IsNull()) {
    updated = &created->metadata->sources[0]->update_time;
  }
  // The service holds the person now: no later attempt may create it again,
  // whatever happens to the picture.
  if (photo != nullptr) FRAME_CHECK_HR(SetPendingPicture(item, created->resourceName.get()));
  RefPtr<MemoryStream> photo_response;
  VDSTATUS photo_status = VDSTATUS_OK;
  // Without a picture this succeeds at once and sends no request.
  const HRESULT photo_result =
      UploadContactPhoto(created->resourceName.get(), photo, photo_response.Receive(), &photo_status);
  if (IsContactUploadFatal(photo_result)) {
    // Reported, and left unstamped with its mark for the next attempt.
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Photo upload of %s failed with hr=0x%.8x; it is sent again later.",
                created->resourceName.get(), static_cast<uint32_t>(photo_result));
    FRAME_CHECK_HR(listener_->PhotoUploadFailure(folder, item, nullptr, photo_result, photo_status,
                                                 photo_response.get(), created));
    // A lost connection costs this picture alone: the pass goes on with the
    // next person (whose creation meets the network if it is really gone).
    // A refused login is the account's and ends the pass.
    FRAME_FAIL_NO_ASSERT(IsNetworkError(photo_result) ? HR_PHOTO_NOT_SENT : photo_result);
  }
  // Stays 0 without a picture, which leads to the success branch. With one, the controller weighs
  // result and status together, since a refused picture can come as a successful call with a
  // status other than OK.
  uint32_t action = 0;
  if (photo != nullptr) {
    FRAME_CHECK_HR(controller_->GetPhotoUploadAction(folder, item, photo_result, photo_status,
                                                     photo_response.get(), created, photo, 0, &action));
  }
  // Recorded before it is stamped: a run ended between the two finds the
  // record and stamps the contact (see UploadMessage); stamped first, the
  // contact would be skipped unrecorded by every later run.
  if ((action & kContactActionReport) != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Photo upload failed with hr=0x%.8x, status %d.",
                static_cast<uint32_t>(photo_result), static_cast<int>(photo_status));
    FRAME_CHECK_HR(listener_->PhotoUploadFailure(folder, item, nullptr, photo_result, photo_status,
                                                 photo_response.get(), created));
  } else {
    FRAME_CHECK_HR(listener_->ContactUploadSuccess(folder, item, nullptr, created, response, nullptr));
  }
  // Runs after both reports. A picture failure the controller wants reported therefore still
  // leaves the contact stamped and without its pending mark, so the pending path does not send
  // that picture again.
  FRAME_CHECK_HR(StampUploaded(item, created->resourceName.get(), created->etag.get(), updated, sync_guid));
  FRAME_RETURN();
}

// The contact's pending picture mark, if any, is dropped and the contact
// stamped as uploaded.
HRESULT PeopleMigrationTask::StampUploaded(IMessage* item, const char16_t* resource_name, const char16_t* etag,
                                           const DateTime* updated, const GUID* sync_guid) {
  // The mark goes first, in a save of its own. Should the run end before the second save, the
  // listener already has its record of the contact, and UploadMessage stamps it without creating
  // it again.
  FRAME_BEGIN("PeopleMigrationTask::StampUploaded", TRACE_CAT_CONTACT);
  CoTaskMemStringW pending;
  FRAME_CHECK_HR(GetPendingPicture(item, pending.Receive()));
  if (!pending.IsNull()) FRAME_CHECK_HR(SetPendingPicture(item, nullptr));
  FRAME_CHECK_HR(helper_->MarkMessageCompletedAndSave(item, 1, resource_name, etag, 0, updated, sync_guid));
  FRAME_RETURN();
}

// Null with a success result means no mark; an absent property and an empty string are treated
// alike. The string handed out belongs to the caller.
HRESULT PeopleMigrationTask::GetPendingPicture(IMessage* item, char16_t** resource_name) {
  FRAME_BEGIN("PeopleMigrationTask::GetPendingPicture", TRACE_CAT_CONTACT);
  if (resource_name != nullptr) *resource_name = nullptr;
  FRAME_CHECK_ARG(item != nullptr && resource_name != nullptr);
  ULONG tag = 0;
  FRAME_CHECK_HR(GetNamedPropertyTag(item, &kOwnPropertySet, kPendingPictureName, PT_UNICODE, &tag));
  bool found = false;
  CoTaskMemStringW name;
  FRAME_CHECK_HR(GetPropertyString(item, tag, &found, name.Receive()));
  if (found && !name.IsNull() && name.Length() > 0) *resource_name = name.Detach();
  FRAME_RETURN();
}

// Writes the mark, or deletes it when the name is null.
HRESULT PeopleMigrationTask::SetPendingPicture(IMessage* item, const char16_t* resource_name) {
  FRAME_BEGIN("PeopleMigrationTask::SetPendingPicture", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  ULONG tag = 0;
  FRAME_CHECK_HR(GetNamedPropertyTag(item, &kOwnPropertySet, kPendingPictureName, PT_UNICODE, &tag));
  if (resource_name != nullptr) {
    FRAME_CHECK_HR(SetPropertyString(item, tag, resource_name));
  } else {
    SizedSPropTagArray<1> tags{1, {tag}};
    FRAME_CHECK_HR(item->DeleteProps(tags.get(), nullptr));
  }
  // Saved at once, since the mark must be in the store before the picture is sent.
  // KEEP_OPEN_READWRITE leaves the item writable for the stamp that follows.
  FRAME_CHECK_HR(item->SaveChanges(KEEP_OPEN_READWRITE));
  FRAME_RETURN();
}

// Ends a contact for which no person came back, as the controller's bits say. Without the report
// bit it counts as uploaded and is marked completed; with it the failure is told and the item
// marked failed; with the unmarked bit as well, the failure is told but no mark is saved.
HRESULT PeopleMigrationTask::FinishRefusedContact(IMAPIFolder* folder, IMessage* item, HRESULT result,
                                                  VDSTATUS status, MemoryStream* response, const GUID* sync_guid) {
  FRAME_BEGIN("PeopleMigrationTask::FinishRefusedContact", TRACE_CAT_CONTACT);
  uint32_t action = 0;
  FRAME_CHECK_HR(controller_->GetContactUploadAction(folder, item, result, status, response, nullptr, &action));
  if ((action & kContactActionReport) == 0) {
    // Nothing against the contact: nothing to report as failed either.
    FRAME_CHECK_HR(listener_->ContactUploadSuccess(folder, item, nullptr, nullptr, response, nullptr));
    FRAME_CHECK_HR(helper_->MarkMessageCompletedAndSave(item, 1, nullptr, nullptr, 0, nullptr, sync_guid));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(listener_->ContactUploadFailure(folder, item, nullptr, result, status, response, nullptr));
  if ((action & kContactActionUnmarked) == 0) FRAME_CHECK_HR(helper_->MarkMessageFailedAndSave(item, sync_guid));
  FRAME_RETURN();
}

// Makes a new person and translator for each contact, so no field or picture passes from one to
// the next. The outputs are set together at the end; on failure they stay null and the half-filled
// person is freed.
HRESULT PeopleMigrationTask::TranslateMAPIContact(IMessage* item, people::Person** person, MemoryStream** photo) {
  FRAME_BEGIN("PeopleMigrationTask::TranslateMAPIContact", TRACE_CAT_MIGRATION);
  if (person != nullptr) *person = nullptr;
  if (photo != nullptr) *photo = nullptr;
  FRAME_CHECK_ARG(item != nullptr && person != nullptr && photo != nullptr);
  PersonHolder translated(new (std::nothrow) people::Person());
  if (!translated) FRAME_FAIL(E_OUTOFMEMORY);
  people::translator::OutlookToPerson* raw = nullptr;
  FRAME_CHECK_HR(people::translator::OutlookToPerson::CreateInstance(contact_tags_.get(), translated.get(), &raw));
  // Declared after the person and so destroyed before it: the translator holds a bare pointer to
  // the person.
  std::unique_ptr<people::translator::OutlookToPerson> translator(raw);
  FRAME_CHECK_HR_NO_ASSERT(translator->TranslateAll(item));
  RefPtr<MemoryStream> picture;
  FRAME_CHECK_HR_NO_ASSERT(translator->GetPhoto(picture.Receive()));
  *person = translated.Detach();
  *photo = picture.Detach();
  FRAME_RETURN();
}

// Sends the contact and sorts the service's answer: a lost account is an error, a contact turned
// down is a success with status set and no person, and a created one hands out the parsed person.
// response may be null; the other pointers may not.
HRESULT PeopleMigrationTask::UploadContact(IMAPIFolder* folder, IMessage* item, people::Person* person,
                                           MemoryStream** response, people::Person** created, VDSTATUS* status) {
  FRAME_BEGIN("PeopleMigrationTask::UploadContact", TRACE_CAT_CONTACT);
  if (response != nullptr) *response = nullptr;
  if (created != nullptr) *created = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && person != nullptr && created != nullptr &&
                  status != nullptr);
  int32_t login_status = 0;
  RefPtr<MemoryStream> body;
  VDSTATUS answered = VDSTATUS_OK;
  const HRESULT result = CreateContact(person, &login_status, body.Receive(), &answered);
  // A login status counts even when the call itself failed, while a denial counts only for a call
  // that succeeded.
  if (login_status != 0 || (SUCCEEDED(result) && answered == VDSTATUS_DENIED)) {
    if (login_status == kLoginStatusRefused) helper_->NotifyLoginFailed();
    if (login_status == kLoginStatusNeedsNotice) (void)helper_->NotifyLoginStatus(1);
    // A refused token has no body; the report is written all the same and
    // the account is lost whatever the listener answers. A token endpoint
    // that could not be reached refused nothing: the task ends with the
    // network failure, which the step retries.
    const HRESULT reported = listener_->FatalUploadError(body.get(), login_status, answered, helper_->GetUserText());
    if (FAILED(reported)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Reporting the lost account failed with hr=0x%.8x",
                  static_cast<uint32_t>(reported));
    }
    FRAME_FAIL_NO_ASSERT(LoginFailureHresult(login_status));
  }
  FRAME_CHECK_HR_NO_ASSERT(result);
  *status = answered;
  if (answered != VDSTATUS_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Upload Error. status code %I64u", static_cast<uint64_t>(answered));
    TRACE_FRAME(TRACE_LEVEL_INFO, u"People API response:");
    if (body) Tracer::TracePeerStream(TRACE_LEVEL_ERROR, TRACE_CAT_CONTACT, body.get());
    if (response != nullptr) *response = body.Detach();
    FRAME_RETURN();
  }
  people::Person* parsed = nullptr;
  FRAME_CHECK_HR(JsonParser::ParseObjectFromJson(body.get(), &parsed));
  PersonHolder holder(parsed);
  // The addresses come from the service's answer, which carries the resource name, not from the
  // person that was sent.
  RegisterAddresses(holder.get());
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"People response:");
  Tracer::TracePeerStream(TRACE_LEVEL_VERBOSE, TRACE_CAT_CONTACT, body.get());
  if (response != nullptr) *response = body.Detach();
  *created = holder.Detach();
  FRAME_RETURN();
}

void PeopleMigrationTask::RegisterAddresses(const people::Person* created) {
  if (created == nullptr || created->resourceName.IsNull() || created->resourceName.Length() == 0) return;
  // Every address of the person, so a list member matches whichever of its
  // addresses it names.
  for (unsigned i = 0; i < created->emailAddresses.GetCount(); ++i) {
    const people::EmailAddress* address = created->emailAddresses[i];
    if (address == nullptr || address->value.IsNull() || address->value.Length() == 0) continue;
    // Assignment, not insertion: when two contacts share an address, the one created later gets
    // it.
    email_resource_map_[Lowered(address->value.view())] = std::u16string(created->resourceName.view());
  }
}

// Login status and service status go back unjudged; UploadContact decides what they mean.
HRESULT PeopleMigrationTask::CreateContact(people::Person* person, int32_t* login_status, MemoryStream** response,
                                           VDSTATUS* status) {
  FRAME_BEGIN("PeopleMigrationTask::CreateContact", TRACE_CAT_CONTACT);
  if (login_status != nullptr) *login_status = 0;
  if (response != nullptr) *response = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(person != nullptr && login_status != nullptr && response != nullptr && status != nullptr);
  RefPtr<MemoryStream> json;
  FRAME_CHECK_HR(JsonParser::BuildJsonFromObject(person, json.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(connection_->CreateContact(json.get(), login_status, status, response));
  FRAME_RETURN();
}

// Login problems and denials become failure codes here, since the caller looks only at the result
// for a fatal end. Other service answers return as success with status set, for the controller to
// judge.
HRESULT PeopleMigrationTask::UploadContactPhoto(const char16_t* resource_name, MemoryStream* photo,
                                                MemoryStream** response, VDSTATUS* status) {
  FRAME_BEGIN("PeopleMigrationTask::UploadContactPhoto", TRACE_CAT_CONTACT);
  if (response != nullptr) *response = nullptr;
  if (status != nullptr) *status = VDSTATUS_OK;
  FRAME_CHECK_ARG(resource_name != nullptr && response != nullptr && status != nullptr);
  if (photo == nullptr) FRAME_RETURN();
  int32_t login_status = 0;
  RefPtr<MemoryStream> body;
  VDSTATUS answered = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(
      connection_->AddOrUpdatePhoto(resource_name, photo, &login_status, body.Receive(), &answered));
  if (login_status != 0) FRAME_FAIL_NO_ASSERT(LoginFailureHresult(login_status));
  if (answered == VDSTATUS_DENIED) FRAME_FAIL_NO_ASSERT(HR_LOGIN_FAILED);
  *status = answered;
  *response = body.Detach();
  FRAME_RETURN();
}

// A failed copy is told to the listener and still returned, so that the walk remembers it.
HRESULT PeopleMigrationTask::CopyMessage(IMAPIFolder* target, IMessage* item) {
  FRAME_BEGIN("PeopleMigrationTask::CopyMessage", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(target != nullptr && item != nullptr);
  RefPtr<IMessage> copy;
  const HRESULT result = helper_->CopyMessage(item, target, copy.Receive());
  if (FAILED(result)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Can't copy contact with hr=0x%.8x", static_cast<uint32_t>(result));
    FRAME_CHECK_HR(listener_->ContactCopyFailure(item, result));
    FRAME_FAIL_NO_ASSERT(result);
  }
  FRAME_CHECK_HR(listener_->ContactCopySuccess(item));
  FRAME_RETURN();
}

// Reads the rows of all items in the folder and leaves it to ReadGroupRow to pick the lists. Rows
// come 25 at a time: 60 items take queries of 25, 25 and 10 and a last empty one.
HRESULT PeopleMigrationTask::ReadFolderGroups(IMAPIFolder* folder, ULONG members_tag, ContactGroupMap* map) {
  FRAME_BEGIN("PeopleMigrationTask::ReadFolderGroups", TRACE_CAT_CONTACT);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(folder->GetContentsTable(MAPI_UNICODE, table.Receive()));
  // Same layout as an SPropTagArray with three tags; the third is known only at run time.
  // ReadGroupRow relies on this order of columns.
  struct {
    ULONG cValues = 3;
    ULONG aulPropTag[3];
  } columns;
  columns.aulPropTag[0] = PR_MESSAGE_CLASS_W;
  columns.aulPropTag[1] = PR_DISPLAY_NAME_W;
  columns.aulPropTag[2] = members_tag;
  FRAME_CHECK_HR(table->SetColumns(reinterpret_cast<const SPropTagArray*>(&columns), 0));
  for (;;) {
    SRowSetPtr rows;
    FRAME_CHECK_HR(table->QueryRows(kGroupRowBatch, 0, rows.Receive()));
    if (rows.get() == nullptr || rows.get()->cRows == 0) break;
    for (ULONG r = 0; r < rows.get()->cRows; ++r) {
      const SRow& row = rows.get()->aRow[r];
      ReadGroupRow(row, members_tag, map);
    }
  }
  FRAME_RETURN();
}

void PeopleMigrationTask::ReadGroupRow(const SRow& row, ULONG members_tag, ContactGroupMap* map) {
  FRAME_BEGIN("PeopleMigrationTask::ReadGroupRow", TRACE_CAT_CONTACT);
  {
    const SPropValue* props = row.lpProps;
    // The class must match exactly, so a class derived from it is passed over. The tag is tested
    // before the text because a missing column has an error tag and no string to read.
    if (row.cValues < 3 || props[0].ulPropTag != PR_MESSAGE_CLASS_W ||
        std::u16string_view(props[0].Value.lpszW) != u"IPM.DistList") {
      return;
    }
    const std::u16string name = props[1].ulPropTag == PR_DISPLAY_NAME_W ? props[1].Value.lpszW : u"";
    if (props[2].ulPropTag != members_tag) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Distribution list %s has no member column; it is taken without members.",
                  name.c_str());
    }
    std::vector<std::u16string> members;
    const ULONG count = props[2].ulPropTag == members_tag ? props[2].Value.MVbin.cValues : 0;
    for (ULONG m = 0; m < count; ++m) {
      CoTaskMemStringW display;
      CoTaskMemStringW type;
      CoTaskMemStringW address;
      const HRESULT parsed = ParseOneOffEntryId(&props[2].Value.MVbin.lpbin[m], display.Receive(), type.Receive(),
                                                address.Receive());
      // A bad member costs only itself; a list left with no member is still entered, so its group
      // can be created.
      if (FAILED(parsed) || address.IsNull()) {
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"Member %u of distribution list %s could not be read (hr=0x%.8x).", m,
                    name.c_str(), static_cast<uint32_t>(parsed));
        continue;
      }
      members.emplace_back(address.get());
    }
    map->emplace(name, std::move(members));  // the first list of a name wins
  }
}

// Collects the lists of the folders in visited_, so the contact walk has to come first. A folder
// that fails is traced and skipped, and lists read from it before the failure stay in the map.
HRESULT PeopleMigrationTask::GetMAPIContactGroupMap(ContactGroupMap* map) {
  FRAME_BEGIN("PeopleMigrationTask::GetMAPIContactGroupMap", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(map != nullptr);
  map->clear();
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper_->GetUnderlyingMessageStore(store.Receive()));
  MAPINAMEID name{};
  GUID set = kPsetidAddress;
  name.lpguid = &set;
  name.ulKind = MNID_ID;
  name.Kind.lID = kDistListOneOffMembersId;
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray tags = nullptr;
  // MAPI_CREATE gets an id even in a store that has not seen the name. MAPI can answer with a
  // warning, which is a success code, and an error-typed tag inside, hence the look at the tag
  // below.
  FRAME_CHECK_HR(store->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
  MAPIBufferPtr tags_holder(tags);
  if (tags == nullptr || tags->cValues != 1 || PROP_TYPE(tags->aulPropTag[0]) == PT_ERROR) FRAME_FAIL(E_UNEXPECTED);
  // The id comes back without a property type, so the type is put in here: 0x81230000 becomes
  // 0x81231102.
  const ULONG members_tag = PROP_TAG(PT_MV_BINARY, PROP_ID(tags->aulPropTag[0]));
  // Folders come in the order of the walk, so of two lists with the same name the one in the
  // folder walked first is kept.
  for (const RefPtr<IMAPIFolder>& folder : visited_) {
    const HRESULT read = ReadFolderGroups(folder.get(), members_tag, map);
    if (FAILED(read)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Distribution lists of a folder could not be read (hr=0x%.8x).",
                  static_cast<uint32_t>(read));
    }
  }
  FRAME_RETURN();
}

// Gathers the lists just to name each one in the trace; nothing is sent. DoWork drops a failure
// from here unless it is fatal.
HRESULT PeopleMigrationTask::TraceSkippedGroups() {
  FRAME_BEGIN("PeopleMigrationTask::TraceSkippedGroups", TRACE_CAT_CONTACT);
  ContactGroupMap lists;
  FRAME_CHECK_HR_NO_ASSERT(GetMAPIContactGroupMap(&lists));
  for (const auto& [name, members] : lists) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Distribution list %s is not migrated: contact group upload is disabled.",
                name.c_str());
  }
  FRAME_RETURN();
}

// Brings each list to the service as a contact group: find or create the group by name, turn
// member addresses into resource names, add the members. Of the failures that do not end the phase
// at once, the last one becomes the answer.
HRESULT PeopleMigrationTask::MigrateContactGroups() {
  FRAME_BEGIN("PeopleMigrationTask::MigrateContactGroups", TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(listener_->ContactGroupUploadStarting());
  PeopleContactsConnection::ContactGroupMap existing;
  FRAME_CHECK_HR_NO_ASSERT(connection_->GetContactGroupMap(&existing));
  ContactGroupMap lists;
  FRAME_CHECK_HR(GetMAPIContactGroupMap(&lists));
  // A list that fails is traced and remembered; the others go on.
  HRESULT failure = S_OK;
  for (const auto& [name, addresses] : lists) {
    HRESULT last = S_OK;
    if (!name.empty() && existing.find(name) == existing.end()) {
      int32_t login_status = 0;
      CoTaskMemStringW resource;
      uint32_t http_status = 0;
      VDSTATUS status = VDSTATUS_OK;
      last = connection_->CreateContactGroup(name.c_str(), &login_status, resource.Receive(), &http_status, &status);
      if (IsContactUploadFatal(last)) FRAME_FAIL_NO_ASSERT(last);
      if (IsLoginNetworkFailure(login_status)) FRAME_FAIL_NO_ASSERT(LoginFailureHresult(login_status));
      // A group counts as created only when call, login, service status and resource name are all
      // good. The two checks above end the phase; this one gives up on the list alone.
      if (FAILED(last) || login_status != 0 || status != VDSTATUS_OK || resource.IsNull() || resource.get()[0] == 0) {
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"Group: %s, was not created.", name.c_str());
        // A failed call is remembered with its own code; for a successful one a login status goes
        // before the service status, which is added to HR_VDSTATUS_BASE.
        failure = SUCCEEDED(last) ? (login_status != 0 ? HR_LOGIN_FAILED : HR_VDSTATUS_BASE + status) : last;
        continue;
      }
      // Entered like a group that was there before, so the lookup below finds both kinds the same
      // way.
      existing[name] = resource.get();
    }
    std::vector<std::u16string> members;
    for (const std::u16string& address : addresses) {
      // Lowered the same way as in RegisterAddresses. An address of no registered contact is
      // skipped and the rest of the list goes on.
      const auto found = email_resource_map_.find(Lowered(address));
      if (found == email_resource_map_.end()) {
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"group member %s not found in contacts _email_resource_map.",
                    address.c_str());
        continue;
      }
      members.push_back(found->second);
    }
    const auto group = existing.find(name);
    // With no member found no request is made, and a group just created stays empty. The second
    // test covers a list without a name, for which no group was created.
    if (members.empty() || group == existing.end()) continue;
    VDSTATUS status = VDSTATUS_OK;
    last = connection_->CreateContactGroupMembers(group->second.c_str(), members, &status);
    if (IsContactUploadFatal(last)) FRAME_FAIL_NO_ASSERT(last);
    // A call that went through can still carry a refusal in status; it becomes a failure code
    // here, so one test catches both.
    if (SUCCEEDED(last) && status != VDSTATUS_OK) last = HR_VDSTATUS_BASE + status;
    if (FAILED(last)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Members of group %s were not added (hr=0x%.8x).", name.c_str(),
                  static_cast<uint32_t>(last));
      failure = last;
    }
  }
  FRAME_CHECK_HR_NO_ASSERT(listener_->ContactGroupUploadEnding(failure));
  if (FAILED(failure)) FRAME_FAIL_NO_ASSERT(failure);
  FRAME_RETURN();
}
