/*
 * Builds the record of a device path, either by asking the device through a client or from an
 * information reply that is already parsed. isFile and isDir compare the type text with the POSIX
 * type names.
 */
#include "afcfileinfo.h"

#include "afcclient.h"
#include "afcwire.h"

#include <exception>

AFCFileInfo::AFCFileInfo() = default;

AFCFileInfo::AFCFileInfo(const QString &path) : m_path(path) {}

AFCFileInfo::AFCFileInfo(const AFCClient &client, const QString &path)
{
    // Any exception gives the empty record, whose empty type makes isValid false.
    try {
        *this = fromInformation(path, mobiledevice_afc_get_file_info(client.socket(), path));
    } catch (const std::exception &) {
        *this = AFCFileInfo();
    }
}

AFCFileInfo AFCFileInfo::fromInformation(const QString &path, const QMap<QString, QString> &information)
{
    AFCFileInfo info(path);
    info.m_type = information.value(QStringLiteral("st_ifmt"));
    // A missing or non-numeric size reads as 0.
    info.m_size = information.value(QStringLiteral("st_size")).toLongLong();
    const auto mtime = information.constFind(QStringLiteral("st_mtime"));
    if (mtime != information.constEnd()) {
        // Nanoseconds since 1970; integer division truncates toward zero.
        const qint64 nanoseconds = mtime->toLongLong();
        // For example, 1700000000123456789 becomes 1700000000123 milliseconds.
        info.m_mtime = QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000);
    }
    return info;
}

bool AFCFileInfo::isValid() const
{
    return !m_type.isEmpty();
}

bool AFCFileInfo::isFile() const
{
    // The comparison ignores case, so "s_ifreg" also counts as a file.
    return m_type.compare(QLatin1String("S_IFREG"), Qt::CaseInsensitive) == 0;
}

bool AFCFileInfo::isDir() const
{
    return m_type.compare(QLatin1String("S_IFDIR"), Qt::CaseInsensitive) == 0;
}
