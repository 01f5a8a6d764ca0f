#pragma once

#include "msgrecords.h"

#include <QMetaType>

// One entry of the set-number dialog's pick list: a copy of a handle and
// whether it came from the recovery database. List items carry it as user
// data, hence the meta-type registration ("HandleItem").
struct HandleItem
{
    bool recovered = false;
    _MsgHandle handle;
};

Q_DECLARE_METATYPE(HandleItem)

// Recovered items first; within each group by id, case-sensitively ascending.
bool handleItemLessThan(const HandleItem &a, const HandleItem &b);

// Registers HandleItem under its name; safe to call more than once.
void registerHandleItem();
