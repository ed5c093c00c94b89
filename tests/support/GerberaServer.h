#pragma once

// TGerberaServer: Debian's gerbera as a real ContentDirectory for tests.
// Serves a copy of a media folder on 127.0.1.1:49200 of a veth interface "v0"
// (gerbera refuses the loopback interface; its library permits only ports
// from 49152 on), with a generated configuration (fixed UDN and name, web
// interface off, no transcoding, its home and database in its temporary
// folder) that imports the folder at start; ready once every media file is
// listed. Needs the test process in a private network namespace, where it
// adds that interface.

#include "MediaServerProcess.h"

class TGerberaServer : public TMediaServerProcess {
public:
  // Waits at most AReadyTimeoutMs until every file of AMediaSource is listed.
  explicit TGerberaServer(const QString &AMediaSource, int AReadyTimeoutMs = 20000);

  static bool Installed();
  static QString Program();
  static constexpr auto Udn = "uuid:6765720a-6265-7261-0000-0000000000b2";
  static constexpr auto FriendlyName = "OVT Test gerbera";
  static constexpr auto Address = "127.0.1.1";
};
