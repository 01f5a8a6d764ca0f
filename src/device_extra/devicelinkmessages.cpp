/*
 * Builds the DeviceLink message arrays, with the name in element 0, reads a message's name and
 * prefix, and renders values as XML for error texts.
 */
#include "devicelink.h"

// Fills a message slot whose text would otherwise be empty, so every element stays a non-empty
// string.
const char *const kEmptyParameterString = "___EmptyParameterString___";

QString dl_message_name(const CFType &message)
{
    return message.at(0).toString();
}

bool dl_is_devicelink_name(const QString &name)
{
    // Case is ignored, so "dlMessageX" passes too; an empty name fails.
    return name.startsWith(QLatin1String("DL"), Qt::CaseInsensitive);
}

CFType dl_version_answer_message()
{
    CFType message = CFType::newArray();
    message.append(CFType::fromString(QStringLiteral("DLMessageVersionExchange")))
        .append(CFType::fromString(QStringLiteral("DLVersionsOk")));
    return message;
}

CFType dl_process_message(const CFType &dictionary)
{
    CFType message = CFType::newArray();
    message.append(CFType::fromString(QStringLiteral("DLMessageProcessMessage"))).append(dictionary);
    return message;
}

CFType dl_disconnect_message(const QString &text)
{
    CFType message = CFType::newArray();
    message.append(CFType::fromString(QStringLiteral("DLMessageDisconnect")))
        .append(CFType::fromString(text.isEmpty() ? QString::fromLatin1(kEmptyParameterString) : text));
    return message;
}

QString dl_xml(const CFType &value)
{
    return QString::fromUtf8(value.toPlistData(100));
}
