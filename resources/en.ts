<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>IDS_NONE_INSTALL_ITUNES</source>
        <translation>Failed to load (Apple Mobile Device) framework. Plese click &lt;a href=&quot;%1&quot;&gt;HERE&lt;/a&gt; for help.</translation>
    </message>
</context>
<context>
    <name>ItemModelMain</name>
    <message>
        <source>IDS_ROOT_DEVICE</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>IDS_ROOT_ITUNES_BK</source>
        <translation>iTunes Backup</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>IDS_RA_SHOW_ALL_MSG</source>
        <translation>Display all items</translation>
    </message>
    <message>
        <source>IDS_RA_SHOW_ONLY_DEL</source>
        <translation>Display deleted items only</translation>
    </message>
    <message>
        <source>IDS_RA_SHOW_NONE_DEL</source>
        <translation>Display existing items only</translation>
    </message>
    <message>
        <source>IDS_CAN_NOT_FOUND_AND_MESSAGES</source>
        <translation>Can&#x27;t find any Message.</translation>
    </message>
    <message>
        <source>IDS_CAN_NOT_FOUNDSMS_KEYWORD_%0</source>
        <translation>Find no Message with keyword %1.</translation>
    </message>
    <message>
        <source>IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0</source>
        <translation>Find no contact with keyword %1.</translation>
    </message>
    <message>
        <source>IDS_MI_RESTORE_2_IOS_TOOLBAR</source>
        <translation>Recover to iPhone</translation>
    </message>
    <message>
        <source>IDS_MI_LOAD_ITUNES_TOOLBAR</source>
        <translation>Load iTunes Backup</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_TO_FILE_TOOLBAR</source>
        <translation>Export Messages to File</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_TO_ITUNE_BK</source>
        <translation>Export Messages to iTunes Backup</translation>
    </message>
    <message>
        <source>IDS_MI_CHECK_UPDATE</source>
        <translation>Check for Update</translation>
    </message>
    <message>
        <source>IDS_CLEAR_CACHE</source>
        <translation>Clear Cache files</translation>
    </message>
    <message>
        <source>IDS_MI_HELP</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>IDS_MI_FEEDBACK</source>
        <translation>Feedback and Support</translation>
    </message>
    <message>
        <source>IDS_MI_ABOUT</source>
        <translation>About</translation>
    </message>
    <message>
        <source>IDS_MI_HOME</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>IDS_MI_RESTORE_2_IOS_ALL</source>
        <translation>Recover All Messages</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_TO_FILE_ALL</source>
        <translation>Export Messages to File</translation>
    </message>
    <message>
        <source>IDS_MI_VIEW_CACHE</source>
        <translation>View Cache Files</translation>
    </message>
    <message>
        <source>IDS_MI_UMOUNT_DEVICE</source>
        <translation>Disconnect Device</translation>
    </message>
    <message>
        <source>IDS_MI_RESTORE_2_IOS_CHAT</source>
        <translation>Recover Messages with this Contact</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_TO_FILE_CHAT</source>
        <translation>Export Messages with this Contact to File</translation>
    </message>
    <message>
        <source>IDS_MI_SET_CHAT_MSG_NUMBER</source>
        <translation>Set Contact Info</translation>
    </message>
    <message>
        <source>IDS_MI_RESTORE_2_IOS_SEL</source>
        <translation>Recover Selected Messages</translation>
    </message>
    <message>
        <source>IDS_MI_EXPORT_TO_FILE_SEL</source>
        <translation>Export Selected Messages to File</translation>
    </message>
    <message>
        <source>IDS_MI_MSG_SET_NUMBER</source>
        <translation>Set Contact Info for Selected Messages</translation>
    </message>
</context>
<context>
    <name>BubbleViewMgr</name>
    <message>
        <source>IDS_SAVE_ATTACHMENT</source>
        <translation>Save Attachment</translation>
    </message>
    <message>
        <source>IDS_SAVE_ATTACHMENT_SUC</source>
        <translation>Attachment saved successfully.</translation>
    </message>
    <message>
        <source>IDS_SAVE_ATTACHMENT_FILE_ERROR</source>
        <translation>Failed to save attachment.</translation>
    </message>
</context>
<context>
    <name>ITunesCacheSMSThread</name>
    <message>
        <source>IDS_LOADING_ITUNES_BACKUP</source>
        <translation>Loading iTunes backup...</translation>
    </message>
    <message>
        <source>IDS_NOT_CONTAIN_SMS_DB_IN_ITUNES_BACKUP</source>
        <translation>Found no message database file in this iTunes backup.</translation>
    </message>
    <message>
        <source>IDS_CACHING_BACKUP_FILE_%1</source>
        <translation>Saving %1...</translation>
    </message>
</context>
<context>
    <name>IOS6RestoreMessagesThread</name>
    <message>
        <source>IDS_MERGING_IOS6_MESSAGES</source>
        <translation>Saving messages to iPhone...</translation>
    </message>
    <message>
        <source>IDS_NO_VALID_MESSAGE_RESTORE_TO_IOS_%1_UNKNOWN_CHAT_MSG</source>
        <translation>No message for recovering. Only found %1 messages with unknown contact info. Please right click the messages to set contact info first and try again.</translation>
    </message>
</context>
<context>
    <name>ExportMessagesThread</name>
    <message>
        <source>IDS_EXPORTING_MESSAGES_TO_FILE</source>
        <translation>Exporting Messages...</translation>
    </message>
    <message>
        <source>IDS_SUC_EXPORT_%1_MMS</source>
        <translation>Successfully exported %1 Messages.</translation>
    </message>
</context>
<context>
    <name>MMSPrinter</name>
    <message>
        <source>IDS_PRINT_MMS</source>
        <translation>Print Messages</translation>
    </message>
</context>
</TS>
