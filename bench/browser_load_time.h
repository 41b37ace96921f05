// A page's times in headless Chromium, driven over its DevTools pipe: from
// the start of the navigation to the page's load event, and to the end of
// the layout of the first frame after it (the page as the reader sees it).
#pragma once

#include <string>

struct BrowserLoadTimes {
  double load_ms = 0;
  double shown_ms = 0;
};

// Starts a browser with a new profile under `profile` (removed again), loads
// the URL, reads the times and closes the browser; false when the browser
// could not run or did not answer.
bool MeasureBrowserLoad(const std::string& url, const std::string& profile, BrowserLoadTimes* times);
