// How the programs' heap hands memory back to the system.
#pragma once

// glibc's defaults give freed memory back eagerly: a buffer of more than
// 128 KB is mapped and unmapped on every allocation until a larger one has
// been freed (the limit moves with what is freed), and the free top of the
// heap is cut off, so the next message's buffers fault in fresh pages
// again, one page at a time. Bodies, attachments, MIME texts and requests
// of a few megabytes come and go all through a migration: this keeps
// buffers under 16 MB on the heap and up to 32 MB of its free top for the
// next ones (the limits glibc's own moving ones reach at most are 32 and
// 64 MB). Called once, first thing in main, before any thread starts.
void KeepFreedBuffersForReuse();
