// Results of the PST source that only the source, its store layer and the
// texts of the results know.
#pragma once

#include "platform/hresult.h"

// A PST user whose folder holds no PST file at all.
constexpr HRESULT HR_PST_NONE_FOUND = MakeHresult(0x80040128);
// A file with the PST file's header of an offline store (an OST), which the
// PST source does not read.
constexpr HRESULT HR_PST_OFFLINE_STORE = MakeHresult(0x80040129);
// A source message of which a part (an attachment, an embedded message)
// cannot be read; it is not uploaded without it.
constexpr HRESULT HR_MESSAGE_PART_UNREADABLE = MakeHresult(0x8004012A);
