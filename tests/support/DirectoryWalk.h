#pragma once

// A plain ContentDirectory client for tests against real media servers: reads
// the ContentDirectory's control URL from a device description, sends SOAP
// Browse requests the way real servers want them (quoted SOAPACTION, Host as
// in the description, Filter "*", empty SortCriteria, a neutral User-Agent),
// pages through the children of a container and walks the whole tree, bounded
// in containers, depth, pages and bytes.

#include <QList>
#include <QMap>
#include <QString>

// One <res> of an item: its URL and every attribute as the server wrote it.
struct TDirectoryResource {
  QString Url;
  QMap<QString, QString> Attributes; // protocolInfo, size, duration, bitrate, ...
};

// One child of a container (an item, or a container when IsContainer).
struct TDirectoryObject {
  bool IsContainer = false;
  QString Id;
  QString ParentId;
  QString Title;
  QString Class;
  QList<TDirectoryResource> Resources;
};

// One Browse page as the server answered it.
struct TBrowsePage {
  QList<TDirectoryObject> Objects;
  int NumberReturned = -1;
  int TotalMatches = -1;
};

// The URL of the ContentDirectory's control point named by the device
// description at ADescriptionUrl, resolved against it (or its URLBase).
// Empty on failure, with AError set.
QString ContentDirectoryControlUrl(const QString &ADescriptionUrl, QString *AError);

// One BrowseDirectChildren request. False on a transport error, a status
// other than 200 or an answer that does not parse, with AError set.
bool BrowsePage(const QString &AControlUrl, const QString &AObjectId, int AStart, int ACount,
                TBrowsePage *APage, QString *AError);

// Every child of AObjectId, APageSize at a time, until an empty page or
// TotalMatches, at most 100 pages. A TotalMatches of 0 beside a page that is
// not empty does not end it: minidlna answers so for its root.
bool BrowseChildren(const QString &AControlUrl, const QString &AObjectId,
                    QList<TDirectoryObject> *AChildren, QString *AError, int APageSize = 50);

struct TDirectoryWalk {
  QList<TDirectoryObject> Containers; // every container visited, the root's children first
  QList<TDirectoryObject> Items;      // every item met, in the order met
  QString Error;                      // empty when the whole (bounded) tree was read
};

// Walks the tree from the root "0", depth first, at most AMaxContainers
// containers and AMaxDepth levels deep.
TDirectoryWalk WalkDirectory(const QString &AControlUrl, int AMaxContainers = 200,
                             int AMaxDepth = 8);
