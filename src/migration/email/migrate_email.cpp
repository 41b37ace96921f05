// The e-mail step of a user, shared by every mail source.
#include "migration/engine/base_migration_task.h"
#include "migration/email/email_uploader.h"
#include "migration/engine/migration_common.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "vorlix/mail/upload_connection.h"

HRESULT MigrationCommon::MigrateEmail(BaseMigrationTask* task, int32_t retry_count,
                                      IEmailUploadController* controller, IEmailUploadListener* listener,
                                      MailUploadConnection* connection) {
  FRAME_BEGIN("MigrationCommon::MigrateEmail", TRACE_CAT_MIGRATION);
  if (task == nullptr || controller == nullptr || listener == nullptr || connection == nullptr) {
    // CreateInstance, which would take the connection over, is not reached on this path, so the
    // connection is freed here. Deleting a null one does nothing.
    delete connection;
    FRAME_FAIL(E_INVALIDARG);
  }
  RefPtr<EmailUploader> uploader;
  FRAME_CHECK_HR(EmailUploader::CreateInstance(controller, listener, connection, task, uploader.Receive()));
  RetriedStep step;
  step.retry_trace = u"Re-trying Email Migration %d times";
  step.check_stop = false;
  // One uploader serves the first attempt and the retries, so what it holds carries over between
  // them. Both lambdas borrow it by reference, so it must stay alive until RunRetriedStep returns.
  step.attempt = [&uploader]() { return uploader->DoWork(); };
  step.wait_before_retry = [&uploader]() { return uploader->WaitBeforeRetryUpload(); };
  FRAME_CHECK_HR_NO_ASSERT(RunRetriedStep(task, retry_count, step));
  FRAME_RETURN();
}
