#pragma once

// Lets a write past the file-size limit (a shell's "ulimit -f", a policy)
// fail with EFBIG, so that the writer reports "File too large" and removes
// what it made, instead of SIGXFSZ ending the process among half-written
// files. Called first in every main().
void ignoreFileSizeSignal();
