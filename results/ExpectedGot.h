#pragma once

// Expected against got: the two values a verdict compared (the JSON's
// "expected" and "measured"), shown beside it so that a reader sees at once
// what the server should have said and what it said. The log's own words for
// the verdict stay as they are.

#include "ResultEvents.h"

#include <QList>
#include <QString>

// A compared value as a reader wants it: a whole number without decimals or
// exponent (byte offsets up to 2^63), else at most three decimals.
QString ComparedValue(double AValue);

// "<span class="eg">check: expected <span class="expected">5420000</span>,
// got <span class="got">1000</span> (−5419000)</span>" as HTML, the check's
// name escaped; empty when the verdict carries neither value.
QString ExpectedGotHtml(const TVerdictEvent &AVerdict);

// Under a verdict, why its check matters to renderers: "<span class="why"
// data-check="ranges.suffix"><span class="check-id">ranges.suffix</span>
// Renderers read ...
// (<a href="https://www.rfc-editor.org/rfc/rfc9110#section-14.1.2">RFC 9110
// §14.1.2</a>)</span>", the reference without a link where it has none (a
// DLNA field). Empty for a check without a reason and for an id the catalogue
// does not list (a file of another version).
QString CheckReasonHtml(const TVerdictEvent &AVerdict);

// The first FAIL verdict, else the first Warning; nullptr when there is none.
const TVerdictEvent *FirstProblemVerdict(const QList<TVerdictEvent> &AVerdicts);
