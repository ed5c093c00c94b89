#pragma once

// Headless Chromium as a test's browser: it loads a local file from a file://
// URL and dumps the DOM after loading, scripts run. Its background traffic is
// switched off; the test programs that use it run in a private network
// namespace, so it has no network to reach at all.

#include <QString>

// The browser's program, or an empty string when it is not installed.
QString ChromiumProgram();

struct TDumpedDom {
  QString Dom;          // empty when the browser did not start or finish
  QString Error;        // why not
  bool Crashed = false; // it ended by a crash (the DOM may still be there)
};

// The DOM of AFile after loading. The browser's profile and home are kept in
// AScratchDir; a browser that hangs is killed after two minutes.
TDumpedDom DumpDom(const QString &AChromium, const QString &AScratchDir, const QString &AFile);
