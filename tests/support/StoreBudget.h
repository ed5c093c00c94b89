#pragma once

// Sets the budget of the body stores (TTempFileStream) for one scope: for a
// test that means to hold more than a run may by default (a whole content
// over 4 GiB), or less (to reach the budget at once).

#include "TempFileStream.h"

class TStoreBudget {
public:
  explicit TStoreBudget(qint64 ABytes) : FOld(TTempFileStream::Budget()) {
    TTempFileStream::SetBudget(ABytes);
  }
  ~TStoreBudget() { TTempFileStream::SetBudget(FOld); }
  TStoreBudget(const TStoreBudget &) = delete;
  TStoreBudget &operator=(const TStoreBudget &) = delete;

private:
  qint64 FOld;
};
