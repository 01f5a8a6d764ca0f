#pragma once

// Hands the pages of freed heap blocks back to the system. Reading a phone
// frees many small blocks (rows, statements, temporaries) among the records
// it keeps, and the allocator would otherwise keep those pages with the
// process. Takes tens of milliseconds with a gigabyte held: call it from a
// worker, or after the user's click has been answered.
void returnFreedMemory();
