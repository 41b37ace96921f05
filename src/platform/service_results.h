// Results of items the cloud service did not take although no request
// failed outright: the system's own codes beside those of hresult.h.
#pragma once

#include "platform/hresult.h"

// The service answered with a success status but not with the answer the
// request asks for (an error page, say): nothing is known to be done.
constexpr HRESULT HR_UNEXPECTED_ANSWER = MakeHresult(0x80040125);
// A contact's picture could not be sent for want of the network: the
// contact is on the service, and a later run sends the picture.
constexpr HRESULT HR_PHOTO_NOT_SENT = MakeHresult(0x80040126);
