// The wizard's output writer: every output message goes to the page that is
// the current output page (the review page while a run is prepared, the
// estimation page while it estimates, the output page while it migrates),
// and to the output log. The current page is one process-wide atomic
// pointer; the page queues the texts under its own lock and one post to the
// UI thread drains them (PageModel::QueueOutput), so any thread may write.
#pragma once

#include <atomic>

#include "migration/engine/migration_output_writer.h"

class PageModel;

class GuiOutputWriter : public MigrationOutputWriter {
 public:
  // Queues the text on the current output page; with none it goes nowhere
  // (the output log still has it).
  void Write(const char16_t* text) override;

  // Makes the page (null: none) the current output page; the previous one.
  static PageModel* SetCurrentPage(PageModel* page);
  static PageModel* CurrentPage();
  // Clears the current page when it is this one (a page that goes).
  static void ClearCurrentPage(PageModel* page);

 private:
  static std::atomic<PageModel*> current_page_;
};
