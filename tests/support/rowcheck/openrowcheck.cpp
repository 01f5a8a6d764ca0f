// Linked into the readers' tests: a test fails where a held message's row was left
// open, that is where a reader forgot completeRow().
#include "msgrecords.h"

#include <QtGlobal>

namespace {

void failOnOpenRows()
{
    MsgRowCheck::setFatal(true);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(failOnOpenRows)
