/*
 * Passes each text to the page named by one shared atomic pointer, which is read once per call.
 */
#include "mivex_ui/gui_output_writer.h"

#include "mivex_ui/page_model.h"

std::atomic<PageModel*> GuiOutputWriter::current_page_{nullptr};

void GuiOutputWriter::Write(const char16_t* text) {
  if (text == nullptr) return;
  if (PageModel* page = current_page_.load()) page->QueueOutput(text);
}

PageModel* GuiOutputWriter::SetCurrentPage(PageModel* page) { return current_page_.exchange(page); }

PageModel* GuiOutputWriter::CurrentPage() { return current_page_.load(); }

void GuiOutputWriter::ClearCurrentPage(PageModel* page) {
  PageModel* expected = page;
  // Swaps only if the pointer still names this page, so a page set meanwhile stays current.
  current_page_.compare_exchange_strong(expected, nullptr);
}
