/*
 * Builds the rich-text report of a finished merge from its counts. takenText picks either one
 * success sentence or a row of sentences for added, already-held and left-out messages.
 * restoreResultText appends the system-message sentence, then, after a blank line, the attachment
 * list, which attachmentsLeftOutText caps at kMaxNamedFiles names.
 */
#include "restoreresult.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

constexpr int kMaxNamedFiles = 10;

// The messages added and held already, and those left out for want of a chat.
QString takenText(const RestoreCounts &counts, RestoreTarget target)
{
    // New messages only: taken 50 with present 8 gives 42 added.
    const int added = counts.taken - counts.present;
    // Unknown messages that were recovered, not live: unknown 5 with unknownLive 2 gives 3.
    const int unknownRecovered = counts.unknown - counts.unknownLive;
    const bool toPhone = target == RestoreTarget::Phone;
    // The texts of a phone that took every message.
    if (toPhone && counts.present == 0 && counts.unknownLive == 0) {
        // With no recovered message left out, the plain success text; otherwise the one that also
        // counts them.
        if (unknownRecovered < 1)
            return QCoreApplication::translate("MainWindow", "IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS").arg(added);
        return QCoreApplication::translate("MainWindow", "IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS_%2_UNKNOWN_NUMBER")
            .arg(QString::number(added), QString::number(unknownRecovered));
    }

    QStringList sentences;
    // Nothing held already: one "restored" or "written" sentence; otherwise the sentence gives
    // both the added and the present count.
    if (counts.present == 0) {
        sentences << (toPhone ? QCoreApplication::translate("MainWindow", "IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS")
                              : QCoreApplication::translate("MainWindow", "IDS_SUC_WRITE_%1_MESSAGES_TO_BACKUP"))
                         .arg(added);
    } else {
        sentences << (toPhone ? QCoreApplication::translate("MainWindow", "IDS_RESTORE_%1_ADDED_%2_ALREADY_ON_IOS")
                              : QCoreApplication::translate("MainWindow", "IDS_WRITE_%1_ADDED_%2_ALREADY_IN_BACKUP"))
                         .arg(QString::number(added), QString::number(counts.present));
    }
    if (unknownRecovered > 0) {
        sentences << QCoreApplication::translate("MainWindow", "IDS_%1_UNKNOWN_NUMBER_MESSAGES_LEFT_OUT")
                         .arg(unknownRecovered);
    }
    // Live messages left out get their own sentence, apart from the recovered ones.
    if (counts.unknownLive > 0) {
        sentences << QCoreApplication::translate("MainWindow", "IDS_%1_EXISTING_NO_CONTACT_MESSAGES_LEFT_OUT")
                         .arg(counts.unknownLive);
    }
    // The sentences form one paragraph, separated by spaces.
    return sentences.join(QLatin1Char(' '));
}

// The attachment files that were not written, with why; their messages were.
QString attachmentsLeftOutText(const QStringList &files)
{
    QStringList lines;
    lines << QCoreApplication::translate("MainWindow",
                                         "%1 attachment files were left out; their messages were written without them:")
                 .arg(files.size());
    // At most kMaxNamedFiles names. Each is escaped because the text is rich text and a file name
    // may hold "<" or "&".
    for (int i = 0; i < files.size() && i < kMaxNamedFiles; ++i)
        lines << files.at(i).toHtmlEscaped();
    // With 13 files, 10 are named and the line reads "and 3 more".
    if (files.size() > kMaxNamedFiles) {
        lines << QCoreApplication::translate("MainWindow", "and %1 more; the log names them.")
                     .arg(files.size() - kMaxNamedFiles);
    }
    return lines.join(QStringLiteral("<br/>"));
}

} // namespace

QString restoreResultText(const RestoreCounts &counts, RestoreTarget target)
{
    QString text = takenText(counts, target);
    if (counts.systemItems > 0) {
        text += QLatin1Char(' ')
            + QCoreApplication::translate("MainWindow", "IDS_%1_SYSTEM_MESSAGES_LEFT_OUT").arg(counts.systemItems);
    }
    // The attachment list starts after a blank line, below the message sentences.
    if (!counts.attachmentsLeftOut.isEmpty())
        text += QStringLiteral("<br/><br/>") + attachmentsLeftOutText(counts.attachmentsLeftOut);
    return text;
}
