// Small helpers over the user's folders.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"

// The user's Downloads folder followed by "/".
HRESULT GetDownloadsFolderPath(CoTaskMemStringW& out);
