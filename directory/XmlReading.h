#pragma once

// How the directory reads every XML text a server sends (Browse answers,
// DIDL-Lite, device descriptions) with QXmlStreamReader.

#include <QString>

class QXmlStreamReader;

// Namespace processing off (names are matched by their local part, and an
// undeclared prefix must not end the document) and a small bound on what an
// entity expands to.
void PrepareReader(QXmlStreamReader &AReader);

// Ends the reading at a document type declaration. Qt bounds what one entity
// expands to, not how often it is referenced, so a declared entity could
// still make a small answer expand without bound; none of these documents has
// any use for one, so reading ends there, before any entity it declares is used.
void RefuseDtd(QXmlStreamReader &AReader);

// "line L, column C: why" of the reader's error.
QString WhereAndWhy(const QXmlStreamReader &AReader);
