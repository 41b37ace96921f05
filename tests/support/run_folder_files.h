// The files a run program leaves in its folders, read for tests: those of a
// folder whose names start alike, their text together, and whether a file
// reads as XML to its end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "support/file_probe.h"
#include "utilities/xml_reader.h"

// The paths of the folder's files whose names start with prefix, in the
// order the folder lists them; none when the folder is missing.
inline std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path().string());
  }
  return files;
}

// The text of those files, one after the other.
inline std::string TextOfFilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::string text;
  for (const std::string& path : FilesStartingWith(folder, prefix)) text += ReadFileBytes(path);
  return text;
}

// Whether every node of the file reads as XML up to its end (an empty or
// missing file does not).
inline bool ParsesAsXml(const std::string& path) {
  const std::string text = ReadFileBytes(path);
  RefPtr<MemoryStream> stream;
  uint32_t written = 0;
  if (FAILED(MemoryStream::CreateInstance(stream.Receive())) ||
      FAILED(stream->Write(text.data(), static_cast<uint32_t>(text.size()), &written))) {
    return false;
  }
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  RefPtr<XmlReader> reader;
  if (FAILED(XmlReader::CreateInstance(stream.get(), reader.Receive()))) return false;
  XmlNodeType type{};
  HRESULT hr = S_OK;
  while ((hr = reader->Read(&type)) == S_OK) {
  }
  return hr == S_FALSE && !text.empty();
}
