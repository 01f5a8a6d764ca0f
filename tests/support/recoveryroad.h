/*
 * Runs a reader's loading steps on the calling thread with no form, passing nullptr where one
 * would go. Only the reader for the given schema exists, 6 or else iOS 5, and recycle() and
 * phone() reach that one.
 */
#pragma once

#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "messagerecycledb.h"

#include <QDir>

#include <memory>

// The loader thread's road, on the calling thread and without a form.
struct Road
{
    Road(int schema, const QString &folder)
    {
        if (schema == 6)
            ios6.reset(new IOS6MessageDb(QDir(folder), QString(), false));
        else
            ios5.reset(new IOS5MessageDb(QDir(folder), QString()));
    }

    void run()
    {
        if (ios6) {
            // chats fills data first; loadDeletedMessages then works from its chat list.
            ios6->chats(data);
            ios6->loadDeletedHandles(nullptr);
            ios6->loadDeletedMessages(data->chatList(), nullptr);
            ios6->recycledMessages(data);
        } else {
            ios5->chats(data);
            ios5->loadDeletedMessages(nullptr);
            ios5->recycledMessages(data);
        }
    }

    MessageRecycleDb &recycle() { return ios6 ? *ios6->recycleDb() : *ios5->recycleDb(); }
    AbsDb &phone() { return ios6 ? static_cast<AbsDb &>(*ios6) : static_cast<AbsDb &>(*ios5); }

    std::unique_ptr<IOS6MessageDb> ios6;
    std::unique_ptr<IOS5MessageDb> ios5;
    MsgDataPtr data;
};
