#pragma once

// TMiniDlnaServer: Debian's minidlna as a real ContentDirectory for tests.
// Serves a copy of a media folder on 127.0.0.1:8200 in the foreground ("-S"),
// with a generated configuration (fixed uuid and name, no inotify, database
// and logs in its temporary folder) and a forced rescan; ready once every
// media file is listed (it answers HTTP before its scan ends). Needs the test
// process in a private network namespace: it routes multicast through the
// loopback interface there, with 127.0.0.1 as the source minidlna announces.

#include "MediaServerProcess.h"

class TMiniDlnaServer : public TMediaServerProcess {
public:
  // Waits at most AReadyTimeoutMs until every file of AMediaSource is listed.
  explicit TMiniDlnaServer(const QString &AMediaSource, int AReadyTimeoutMs = 20000);

  static bool Installed();
  static QString Program();
  static constexpr auto Uuid = "4d696e69-444c-164e-9d41-0000000000a1";
  static constexpr auto FriendlyName = "OVT Test minidlna";
};
