#pragma once

#include <QString>
#include <QStringList>

// What a merge of chosen messages into a backup did, as its worker counted it.
struct RestoreCounts
{
    int taken = 0;       // messages taken into the merge
    int present = 0;     // of these, the ones the target held already
    int unknown = 0;     // messages left out for want of a usable chat
    int unknownLive = 0; // of these, the live ones
    int systemItems = 0; // system messages the target's database cannot hold
    QStringList attachmentsLeftOut; // attachment files not written, as "name (why)"
};

enum class RestoreTarget { Phone, Backup };

// The text that reports a finished merge: the messages added, those the
// target held already, and those left out, with why. Recovered messages left out can
// be given a number; live ones take theirs from their own database, so the
// advice is given for recovered ones only. A backup target is called a backup.
// Attachment files left out follow, ten named and the rest counted (the
// merge's log names them all).
QString restoreResultText(const RestoreCounts &counts, RestoreTarget target);
