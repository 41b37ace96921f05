// Every report page Dashery serves for the runs of the log folder: its HTTP
// front end started on 127.0.0.1 (a free port), asked for the newest run's
// summary, then for every page a link (or the run selector) of a page
// served leads to, over HTTP with libcurl. Each reply is expected to be a
// page (status 200); at most 500 pages are walked.
#pragma once

#include <map>
#include <string>

// Link -> page (UTF-8 HTML).
std::map<std::string, std::string> ServedReportPages();
