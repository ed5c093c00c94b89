#pragma once

// The message rules that hold for every answer of a run, whatever asked for
// it: status line, framing (Content-Length, Transfer-Encoding, a body past its
// length), Content-Encoding, Content-Type, a 206 where no range was asked or
// none stated, and one contentFeatures.dlna.org per content. One place for
// them: section 7 runs them on each of its exchanges as it happens
// (TExchangeHygiene::Raise, in the group that made the request), and the
// "http" group runs them on the answers of sections 1 to 6. A finding is
// raised once per run, where it was first seen.

#include "CheckCatalogue.h"
#include "ResultEvents.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

struct THygieneFinding {
  TVerdictKind Kind = TVerdictKind::Fail;
  TCheck Check = TCheck::HygieneStatusLine;
  QString Text; // the same text for the same finding on every answer that shows it
  QString Key;  // what makes it the same finding: its text, unless a rule says otherwise
};

class TExchangeHygiene {
public:
  // The findings of one answer (none for an exchange without a response head).
  // Remembers the contentFeatures.dlna.org of each URL to compare later ones.
  QList<THygieneFinding> Check(const TExchangeEvent &AExchange);

  // Check, less the findings already raised in this run; those returned are
  // counted as raised.
  QList<THygieneFinding> Raise(const TExchangeEvent &AExchange);
  bool Raised(const THygieneFinding &AFinding) const { return FRaised.contains(AFinding.Key); }
  void MarkRaised(const THygieneFinding &AFinding) { FRaised.insert(AFinding.Key); }

private:
  QHash<QString, QString> FFeatures; // URL and User-Agent: the first contentFeatures answered
  QSet<QString> FRaised;
};
