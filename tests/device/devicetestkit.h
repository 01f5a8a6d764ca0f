#pragma once

// Shared pieces of the device thread tests: a progress form that records
// every report, and switches added to a simulated phone's phone.plist.

#include "progressform.h"
#include "simphones.h"

#include <QFile>
#include <QList>
#include <QString>

// Records every report that reaches the form, in arrival order.
class RecordingForm : public ProgressForm
{
    Q_OBJECT

public:
    RecordingForm() : ProgressForm(QString()) {}

    struct Report
    {
        QString status;
        int progress;
        QString text;
    };
    QList<Report> reports;

    QStringList texts() const
    {
        QStringList out;
        for (const Report &r : reports) {
            if (!r.text.isEmpty())
                out << r.text;
        }
        return out;
    }

public slots:
    void updateProgress(QString status, int curProgress, QString progressText)
    {
        reports.append({status, curProgress, progressText});
        ProgressForm::updateProgress(status, curProgress, progressText);
    }
};

// Adds entries (XML of keys and values) to the top dictionary of a phone's
// phone.plist.
inline bool addPhoneSwitches(const QString &phoneFolder, const QString &entries)
{
    QFile file(phoneFolder + "/phone.plist");
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString xml = QString::fromUtf8(file.readAll());
    file.close();
    const int end = xml.lastIndexOf("</dict></plist>");
    if (end < 0)
        return false;
    xml.insert(end, entries + "\n");
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(xml.toUtf8()) > 0;
}

// Attaches a phone whose folder is already written (attachPhone would write
// it again, without the switches added); its device handle, or null.
inline void *attachWrittenPhone(const QString &name)
{
    if (SIM_CONTROL(SimPhoneAttach)(name.toUtf8().constData()) != 0)
        return nullptr;
    return SIM_CONTROL(SimPhoneDevice)(name.toUtf8().constData());
}
