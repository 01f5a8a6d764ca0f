/*
 * Ignores SIGXFSZ for the whole process, so oversized writes return errors instead.
 */
#include "processsignals.h"

#include <csignal>

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
