// The messages an upload records failed without offering them to the
// service: those of a folder whose label could not be made, and those an
// upload ended for the whole mailbox did not reach. Each is counted like a
// message the service refused, and the next run offers it again.
#include "migration/email/base_message_uploader.h"

#include "migration/email/email_upload_results.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// The verdicts the listener recorded against the message already (an
// account the service refused by its answer to this message).
bool RecordedByVerdict(HRESULT result) {
  // The codes are compared as unsigned because these constants do not fit a signed 32-bit value.
  // 0x80041066, a message too large, is absent: it costs only its own message and does not end the
  // mailbox.
  switch (static_cast<uint32_t>(result)) {
    case 0x80041065:
    case 0x80041068:
    case 0x80041069:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The default skips no folder, so a subclass that skips some in TryPreProcessFolder has to
// override this with the same answer.
HRESULT BaseMessageUploader::IsFolderSkipped(bool* skipped) {
  if (skipped == nullptr) return E_INVALIDARG;
  *skipped = false;
  return S_OK;
}

bool BaseMessageUploader::LeavesMessagesUnreached(HRESULT result) {
  // An invalid user (0x80041065) gives true; a message too large (0x80041066) gives false, because
  // the upload simply goes on after it.
  return EndsMailboxUpload(result) && result != HR_RUN_HALTED && result != HR_SOURCE_CONNECTION_LOST;
}

HRESULT BaseMessageUploader::EnsureFolderPath() {
  FRAME_BEGIN("BaseMessageUploader::EnsureFolderPath", TRACE_CAT_EMAIL);
  if (!current_folder_) FRAME_FAIL(HR_INVALID_STATE);
  if (!current_folder_path_.IsNull()) FRAME_RETURN();
  bool under_root = false;
  FRAME_CHECK_HR(store_->GetFullFolderPath(current_folder_.get(), &under_root, current_folder_path_.Receive()));
  // An empty path means the root. It gets a name here so that descriptions and reports built from
  // the path are not blank.
  if (current_folder_path_.IsNull() || current_folder_path_.get()[0] == u'\0') {
    FRAME_CHECK_HR(current_folder_path_.Assign(kRootFolderName));
  }
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::RecordUnpreparedMessage(HRESULT unprepared) {
  FRAME_BEGIN("BaseMessageUploader::RecordUnpreparedMessage", TRACE_CAT_EMAIL);
  if (!current_message_) FRAME_FAIL(HR_INVALID_STATE);
  // The listener is told of the start before the failure, the same order a message that is really
  // offered goes through.
  FRAME_CHECK_HR(listener_->MessageProcessingStarted(current_message_.get()));
  CoTaskMemStringW description;
  // The code alone picks the text. 0x80041065 ends the mailbox and reads "Not attempted"; the
  // E_FAIL of a label that could not be made concerns this folder only and names it.
  if (EndsMailboxUpload(unprepared)) {
    FRAME_CHECK_HR(description.Format(u"Not attempted: the upload of the mailbox ended, Error:%08x",
                                      static_cast<uint32_t>(unprepared)));
  } else {
    FRAME_CHECK_HR(description.Format(u"Label could not be created for folder %s", current_folder_path_.get()));
  }
  FRAME_CHECK_HR(listener_->MessageNotUploaded(current_message_.get(), unprepared, description.get()));
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::RecordRestOfFolder(HRESULT ended) {
  FRAME_BEGIN("BaseMessageUploader::RecordRestOfFolder", TRACE_CAT_EMAIL);
  if (!message_walk_ || !current_message_) FRAME_FAIL(HR_INVALID_STATE);
  // Without this test a message refused by an account verdict would be reported twice. No start is
  // reported here, unlike in RecordUnpreparedMessage.
  if (!RecordedByVerdict(ended)) {
    CoTaskMemStringW description;
    FRAME_CHECK_HR(description.Format(u"Message upload failed, Error:%08x", static_cast<uint32_t>(ended)));
    FRAME_CHECK_HR(listener_->MessageNotUploaded(current_message_.get(), ended, description.get()));
  }
  for (;;) {
    bool has_current = false;
    current_message_.Release();
    FRAME_CHECK_HR(message_walk_->MoveNext(&has_current));
    if (!has_current) break;
    const HRESULT opened = OpenCurrentMessage();
    // A message that cannot be opened is reported by its fetch failure, and the walk goes on so
    // that the rest of the folder is still counted.
    if (opened != S_OK) {
      FRAME_CHECK_HR(ReportFetchFailure(opened));
      continue;
    }
    FRAME_CHECK_HR(RecordUnpreparedMessage(ended));
  }
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::RecordUnreachedFolders(IMigrationFolderIterator* folders, HRESULT ended,
                                                    bool skip_current) {
  FRAME_BEGIN("BaseMessageUploader::RecordUnreachedFolders", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(folders != nullptr);
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"The upload of the mailbox ended (Error:%08x); the messages it did not reach are "
              u"recorded failed.", static_cast<uint32_t>(ended));
  // The iterator already stands on a folder when this is called, so the loop begins with
  // GetCurrent. With skip_current that folder is left out and the walk first moves on, which may
  // already be its end.
  bool has_current = true;
  if (skip_current) {
    ClearFolderState();
    FRAME_CHECK_HR(folders->MoveNext(&has_current));
  }
  while (has_current) {
    ClearFolderState();
    FRAME_CHECK_HR(folders->GetCurrent(current_folder_.Receive()));
    if (!current_folder_) FRAME_FAIL(E_POINTER);
    bool skipped = false;
    FRAME_CHECK_HR(IsFolderSkipped(&skipped));
    if (!skipped) {
      // TryPreProcessFolder is not run on this path, so nothing else has set the folder's path and
      // no label is created.
      FRAME_CHECK_HR(EnsureFolderPath());
      // What single messages fail with is dropped here: the caller already holds the code that
      // ended the mailbox.
      HRESULT failed = S_OK;
      FRAME_CHECK_HR(ProcessFolder(ended, &failed));
    }
    FRAME_CHECK_HR(folders->MoveNext(&has_current));
  }
  ClearFolderState();
  FRAME_RETURN();
}
