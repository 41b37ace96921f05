#include "mapi/exports/mapi_version_note.h"

// The layer stands for a current mail client (kind 8 to the binding).
VX_VERSION_NOTE("16.0.1.0");
