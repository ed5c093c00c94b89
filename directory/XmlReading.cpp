/*
 * Shared setup and error text for the QXmlStreamReader each directory reader uses.
 */
#include "XmlReading.h"

#include "DidlReader.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

void PrepareReader(QXmlStreamReader &AReader) {
  AReader.setNamespaceProcessing(false);
  AReader.setEntityExpansionLimit(DidlEntityExpansionLimit);
}

void RefuseDtd(QXmlStreamReader &AReader) {
  // raiseError makes atEnd() and hasError() true, which ends the caller's loop with an error.
  AReader.raiseError(
      u"a document type declaration, which is not read (its entities are not expanded)"_s);
}

QString WhereAndWhy(const QXmlStreamReader &AReader) {
  return u"line %1, column %2: %3"_s.arg(AReader.lineNumber())
      .arg(AReader.columnNumber())
      .arg(AReader.errorString());
}
