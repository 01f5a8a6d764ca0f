/*
 * Builds the mobilebackup2 request, "Hello" and status-response values, and checks that a received
 * dictionary is named "Response"; none of it touches a socket.
 */
#include "mobilebackup2.h"

#include "devicelink.h"

#include <stdexcept>

namespace {

CFType text(const char *value)
{
    return CFType::fromString(QString::fromLatin1(value));
}

} // namespace

CFType backup2_request_dictionary(const QString &request, const QString &targetId, const QString &sourceId,
                                  const CFType &options)
{
    CFType dictionary = CFType::newDictionary();
    dictionary.setValue(text("TargetIdentifier"), CFType::fromString(targetId));
    if (!sourceId.isEmpty())
        dictionary.setValue(text("SourceIdentifier"), CFType::fromString(sourceId));
    // A null options value ends the dictionary here, so no option is lifted either.
    if (!options.ref())
        return dictionary;
    dictionary.setValue(text("Options"), options);
    // Two requests repeat one option at the top level.
    const char *lifted = nullptr;
    // Example: "Unback" with options {"Password": p} gets "Options" and also "Password": p at the
    // top level; without a "Password" option, nothing is lifted.
    if (request == QLatin1String("Unback"))
        lifted = "Password";
    else if (request == QLatin1String("EnableCloudBackup"))
        lifted = "CloudBackupState";
    if (lifted) {
        const CFType value = options.valueForKey(QString::fromLatin1(lifted));
        if (value.ref())
            dictionary.setValue(text(lifted), value);
    }
    return dictionary;
}

CFType backup2_hello_dictionary(const double *versions, qint8 count)
{
    CFType list = CFType::newArray();
    // `count` is signed, so zero or a negative count gives an empty list, yet the key is still
    // set.
    for (int i = 0; i < count; ++i)
        list.append(CFType::fromDouble(versions[i]));
    CFType dictionary = CFType::newDictionary();
    dictionary.setValue(text("SupportedProtocolVersions"), list);
    return dictionary;
}

CFType backup2_status_response_message(int statusCode, const QString &statusText, const CFType &dictionary)
{
    CFType message = CFType::newArray();
    // The order is fixed as name, code, text, dictionary; the placeholder fills empty slots, so
    // the array always has four elements.
    message.append(text("DLMessageStatusResponse"))
        .append(CFType::fromInt32(statusCode))
        .append(statusText.isEmpty() ? text(kEmptyParameterString) : CFType::fromString(statusText))
        .append(dictionary.ref() ? dictionary : text(kEmptyParameterString));
    return message;
}

void backup2_check_response(const CFType &dictionary, const CFType &message)
{
    // A missing "MessageName" reads as an empty name and fails the same way.
    if (dictionary.valueForKey(QStringLiteral("MessageName")).toString() != QLatin1String("Response")) {
        const QString error = QStringLiteral("Did not receive a message(\"Message Name\" is \"Response\").\n%1")
                                  .arg(dl_xml(message));
        throw std::runtime_error(error.toUtf8().toStdString());
    }
}
