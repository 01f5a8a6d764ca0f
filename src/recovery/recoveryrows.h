#pragma once

class SqliteRow;

// The carving filters of the phone tables (row tests on decoded values), for
// rows decoded with the table's longest fixed layout; the recovery itself
// reads each row by the names of the layout that decoded it.

// At least 5 values and a service (value 3) of "SMS" or "iMessage", any case.
bool isIOS6HandleRow(const SqliteRow &row);
// At least 38 values and a service (value 11) of "SMS" or "iMessage", any case.
bool isIOS6MessageRow(const SqliteRow &row);
// More than 16 values, read (16) 0 or 1, UIFlags (10) 0, 4, 5 or 6, and with
// more than 32 values is_madrid (29) 0 or 1.
bool isIOS5MessageRow(const SqliteRow &row);
