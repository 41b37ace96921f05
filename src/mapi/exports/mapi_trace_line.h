// A trace line already made, to the sink the host installed: a module the
// library loads itself (the PST provider) keeps a sink of its own, which is
// pointed here so its lines reach the host too.
#pragma once

void MapiTraceLine(const char* line);
