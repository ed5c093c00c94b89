#pragma once

// Finds a device's ContentDirectory in its description: the service type (with
// its version) and the control URL, resolved against URLBase or the
// description's URL. For a device named by its description URL alone; the
// discovery side lists the media servers it finds with the same facts.

#include "ContentDirectory.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct TDirectoryServiceLookup {
  std::optional<TDirectoryService> Service;
  QString FriendlyName; // of the device that holds the service
  QString Error;        // why there is no service
};

// The first ContentDirectory of the root device or of any embedded device.
TDirectoryServiceLookup ReadDirectoryService(const QByteArray &ADescription,
                                             const QString &ADescriptionUrl);
