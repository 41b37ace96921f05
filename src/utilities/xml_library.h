// One-time set-up of the XML library shared by the reader and the writer.
#pragma once

// Safe to call from any thread, any number of times.
void EnsureXmlLibraryInitialized();
