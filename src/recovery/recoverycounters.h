#pragma once

#include <QtGlobal>

// Work that the recovery did on the calling thread since the last reset, so
// that tests and benchmarks can assert on work instead of time.
struct RecoveryCounters
{
    // Carved candidates whose serial types fit and that hold content.
    qint64 candidates = 0;
    // Bytes of carved regions decoded into values.
    qint64 decodedBytes = 0;
    // Regions whose decode budget ran out.
    qint64 budgetsSpent = 0;
    // Calls of a row converter (carved or decoded rows).
    qint64 conversions = 0;

    void reset() { *this = RecoveryCounters(); }
    static RecoveryCounters &current();
};
