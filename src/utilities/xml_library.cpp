/*
 * Runs the libxml2 parser set-up once, guarded by a function-local static.
 */
#include "utilities/xml_library.h"

#include <libxml/parser.h>

void EnsureXmlLibraryInitialized() {
  static const bool initialized = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialized;
}
