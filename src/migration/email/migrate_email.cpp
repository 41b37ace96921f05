#include "migration/base_migration_task.h"
#include "migration/email/email_uploader.h"
#include "migration/migration_common.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "vorlix/mail/upload_connection.h"

HRESULT MigrationCommon::MigrateEmail(IEmailUploadController* controller, IEmailUploadListener* listener,
                                      MailUploadConnection* client, BaseMigrationTask* task, int32_t retry_count) {
  FRAME_BEGIN("MigrationCommon::MigrateEmail", TRACE_CAT_MIGRATION);
  if (controller == nullptr || listener == nullptr || task == nullptr) {
    delete client;
    FRAME_FAIL(E_INVALIDARG);
  }
  FRAME_CHECK_ARG(client != nullptr);
  RefPtr<EmailUploader> uploader;
  FRAME_CHECK_HR(EmailUploader::CreateInstance(controller, listener, client, task, uploader.Receive()));
  RetriedStep step;
  step.retry_trace = u"Re-trying Email Migration %d times";
  step.check_stop = false;
  step.attempt = [&uploader] { return uploader->DoWork(); };
  const HRESULT result = RunRetriedStep(task, retry_count, step);
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}
