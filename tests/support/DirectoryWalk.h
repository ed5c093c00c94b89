#pragma once

// The tests' one walk over a real media server's ContentDirectory, made with
// the tester's own client (BrowseContentDirectory): the device's
// ContentDirectory read from its description, and the whole tree from the
// root, bounded in containers and depth.

#include "ContentDirectory.h"
#include "DirectoryService.h"

#include <QList>
#include <QString>

// The ContentDirectory named by the description at ADescriptionUrl (fetched
// with the tester's HTTP client, bounded); its Error says why when none.
TDirectoryServiceLookup LookUpDirectoryService(const QString &ADescriptionUrl);

struct TDirectoryWalk {
  QList<TDidlObject> Containers; // every container met, in the order met
  QList<TDidlObject> Items;      // every item met, in the order met
  QString Error;                 // empty when the whole (bounded) tree was read
};

// Walks the tree from the root "0", depth first in the server's order, at most
// AMaxContainers containers and AMaxDepth levels deep. A listing the client
// reports incomplete (a fault, a broken answer) ends the walk with its error.
TDirectoryWalk WalkDirectory(const TDirectoryService &AService, int AMaxContainers = 200,
                             int AMaxDepth = 8);
