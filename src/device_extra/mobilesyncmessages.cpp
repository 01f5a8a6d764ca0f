/*
 * Builds the messages of the device link sync exchange as CF arrays, each one a message name
 * followed by its arguments, and checks the name of a reply. sync_start_message opens the sync of
 * one data class with both anchors. sync_expect_reply throws when the reply is not the one
 * expected, and the error carries the reply's XML.
 */
#include "mobilesync.h"

#include "devicelink.h"

#include <stdexcept>

MobileSyncParams::MobileSyncParams(const QString &dataClass, const QString &deviceAnchor,
                                   const QString &computerAnchor)
    : dataClass(dataClass), deviceAnchor(deviceAnchor), computerAnchor(computerAnchor)
{
}

CFType sync_message(const QString &name, const QList<CFType> &elements)
{
    // The name always comes first and the elements follow in the order given; an empty list gives
    // a one-element array.
    CFType message = CFType::newArray();
    message.append(CFType::fromString(name));
    for (const CFType &element : elements)
        message.append(element);
    return message;
}

namespace {

// The device link protocol marks an empty text parameter with a placeholder.
CFType parameterText(const QString &text)
{
    return CFType::fromString(text.isEmpty() ? QString::fromLatin1(kEmptyParameterString) : text);
}

} // namespace

CFType sync_start_message(const MobileSyncParams &params)
{
    return sync_message(QStringLiteral("SDMessageSyncDataClassWithDevice"),
                        {CFType::fromString(params.dataClass), parameterText(params.deviceAnchor),
                         parameterText(params.computerAnchor), CFType::fromInt32(106)});
}

CFType sync_tethered_value(bool disabled)
{
    CFType value = CFType::newDictionary();
    value.setValue(CFType::fromString(QStringLiteral("DisableTethered")), CFType::fromBool(disabled));
    return value;
}

void sync_expect_reply(const CFType &reply, const QString &expectedName, const QString &requestName)
{
    if (dl_message_name(reply) != expectedName) {
        // The reply is dumped as XML so that the error shows what arrived instead.
        const QString error = QStringLiteral("invalid feedback after send %1.\n%2").arg(requestName, dl_xml(reply));
        throw std::runtime_error(error.toUtf8().toStdString());
    }
}
