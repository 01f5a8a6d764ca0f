#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

class AFCClient;

// The type, size and modification time of one device path, as the AFC
// service reports them. A record whose information could not be read is the
// empty one: no path, size 0, a null time and no type.
class AFCFileInfo
{
public:
    AFCFileInfo();
    explicit AFCFileInfo(const QString &path);
    // Asks the client's connection; the empty record on any failure.
    AFCFileInfo(const AFCClient &client, const QString &path);

    // A record from the key and value texts of an information reply.
    static AFCFileInfo fromInformation(const QString &path, const QMap<QString, QString> &information);

    QString path() const { return m_path; }
    qint64 size() const { return m_size; }
    QDateTime mtime() const { return m_mtime; }
    QString type() const { return m_type; }

    bool isValid() const;
    bool isFile() const;
    bool isDir() const;

private:
    QString m_path;
    qint64 m_size = 0;
    QDateTime m_mtime;
    QString m_type;
};
