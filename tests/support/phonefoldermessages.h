#pragma once

#include "ios6messagedb.h"

#include <QDir>

// Every message of a phone folder of the iOS 6 layout, read as a loaded
// phone's are; data holds them.
inline MsgMessageList phoneFolderMessages(const QString &folder, MsgDataPtr &data)
{
    IOS6MessageDb reader{QDir(folder), QString(), false};
    reader.chats(data);
    reader.messages(data, 0);
    return data->messageList();
}
