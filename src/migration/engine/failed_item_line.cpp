/*
 * Composes the sentences about single items and folders, and sends a finished one out. The item
 * builders share one core that names the item, its folder and its store; each adds its own opening
 * and ending around it. The builders only return strings: nothing is shown until a caller hands
 * the line to TellFailedItem.
 */
#include "migration/engine/failed_item_line.h"

#include "migration/engine/migration_output_writer.h"
#include "migration_db/error_code_text.h"
#include "migration/engine/output_messages.h"
#include "platform/win_format.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/tracer.h"

namespace {

// "<noun> '<name>' of folder <folder> for store=<store>", every name made
// printable.
std::u16string ItemOfFolder(const char16_t* noun, const char16_t* name, const char16_t* id, const char16_t* folder,
                            const char16_t* store) {
  // A null and an empty name both count as unnamed, and the id takes the name's place.
  const bool named = name != nullptr && name[0] != u'\0';
  const std::u16string item = named ? std::u16string(noun) + u" '" + name + u"'"
                                    : std::u16string(noun) + u" with id " + (id != nullptr ? id : u"");
  std::u16string text;
  // The noun and the name are cleaned together as one text. The temporaries behind the c_str()
  // pointers live until the call ends, so they must stay inside this expression.
  FormatWide(&text, u"%s of folder %s for store=%s", MakePrintable(item, kPrintableNoLimit).c_str(),
             MakePrintable(folder != nullptr ? folder : u"", kPrintableNoLimit).c_str(),
             MakePrintable(store != nullptr ? store : u"", kPrintableNoLimit).c_str());
  return text;
}

// "Failure: <noun> '<name>' of folder <folder> for store=<store>".
std::u16string FailedItemStart(const char16_t* noun, const char16_t* name, const char16_t* id, const char16_t* folder,
                               const char16_t* store) {
  return u"Failure: " + ItemOfFolder(noun, name, id, folder, store);
}

}  // namespace

std::u16string FailedItemLine(const char16_t* noun, const char16_t* name, const char16_t* id, const char16_t* folder,
                              const char16_t* store, HRESULT result) {
  std::u16string end;
  // E_FAIL, for example, comes out as " Error: 80004005": eight digits, no 0x.
  FormatWide(&end, u" Error: %08x", static_cast<uint32_t>(result));
  return FailedItemStart(noun, name, id, folder, store) + end;
}

std::u16string RepairedItemLine(const char16_t* noun, const char16_t* name, const char16_t* id,
                                const char16_t* folder, const char16_t* store) {
  return u"Warning: " + ItemOfFolder(noun, name, id, folder, store) +
         u": one changed bit of its data in the file was set back from its checksum before it was read.";
}

std::u16string SizeRefusalText(const MessageSizeRefusal& refusal) {
  std::u16string text;
  // A size of 300 with a limit of 200 gives "300 bytes, the limit is 200 bytes"; a size of 0 with
  // that limit takes the second form. A size without a limit leaves the text empty.
  if (refusal.size > 0 && refusal.limit > 0) {
    FormatWide(&text, u"%I64u bytes%s, the limit is %I64u bytes", refusal.size, refusal.converted ? u" as MIME" : u"",
               refusal.limit);
  } else if (refusal.limit > 0) {
    FormatWide(&text, u"it holds more than the limit of %I64u bytes", refusal.limit);
  }
  return text;
}

std::u16string TooLargeItemLine(const char16_t* noun, const char16_t* name, const char16_t* id,
                                const char16_t* folder, const char16_t* store, const MessageSizeRefusal& refusal,
                                HRESULT result) {
  const std::u16string sentence = SizeRefusalText(refusal);
  // Without this step an unknown limit would print "is too large: ." with no reason in it.
  if (sentence.empty()) return FailedItemLine(noun, name, id, folder, store, result);
  std::u16string end;
  FormatWide(&end, u" is too large: %s. Error: %08x", sentence.c_str(), static_cast<uint32_t>(result));
  return FailedItemStart(noun, name, id, folder, store) + end;
}

std::u16string UnreadFolderLine(const std::u16string& subject, HRESULT result) {
  // An empty result means that no wording is known for the code, so the code itself is shown.
  std::u16string line = FailureCauseLine(subject, result);
  if (line.empty()) line = u"Failure: " + subject + u" could not be read. Error: " + ErrorCodeTextWide(result);
  return line;
}

void TellFailedItem(const char* function, unsigned category, const std::u16string& line) {
  // The line is an argument, not the format, so a percent sign in an item's name is not read as a
  // conversion.
  TRACE_LINE(function, TRACE_LEVEL_ERROR, category, u"%s", line.c_str());
  NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
}
