#pragma once

#include <QString>

// The error box and the error report: every error that reaches the user is
// shown in a critical box, and the same text is then posted, without asking,
// to the maker's web service (when its host is set, see appsettings.h).
// GUI thread only; workers go through ProgressForm::postError.

// The critical box "An Error Occurred. ..." around `err` (shown as rich text,
// unchanged) with the support contact, then sendErrorReport(err).
void showErrorAndReport(const QString &err);
// The same with `err` alone in the box.
void showErrorPlainAndReport(const QString &err);
// Posts the report in the background and returns at once; the reply is not
// read and a failure goes unnoticed. Does nothing while the host is empty.
void sendErrorReport(const QString &err);

// Base64 of the UTF-8 bytes with "/" turned into "!" and "=" into "-".
QString urlSafeBase64(const QString &text);

// Reports still on their way.
int pendingErrorReports();
// Runs the event loop until no report is on its way, at most `maxMsec`
// milliseconds; true when none is left.
bool waitForErrorReports(int maxMsec);
