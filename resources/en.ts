<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>IDS_SEL_ONE_IOS_DEVICE</source>
        <translation>Please select an iPhone:</translation>
    </message>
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
    <message>
        <source>IDS_SEL_EXPORT_MESSAGES_PATH</source>
        <translation>Please select Save Path for messages.</translation>
    </message>
    <message>
        <source>IDS_CANT_EXPORT_ITUNES_BACKUP_IS_ENCRYPT</source>
        <translation>Failed to export messages to iTunes backup because your current iTunes backup is encrypted.</translation>
    </message>
    <message>
        <source>IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS</source>
        <translation>Successfully recovered %1 messages to iPhone.</translation>
    </message>
    <message>
        <source>IDS_SUC_RESTORE_%1_MESSAGES_TO_IOS_%2_UNKNOWN_NUMBER</source>
        <translation>Successfully recovered %1 messages to iPhone. %2 messages with unknown contact info can't be recovered. Please right click the messages to set contact info to try again.</translation>
    </message>
    <message>
        <source>IDS_SUC_WRITE_%1_MESSAGES_TO_BACKUP</source>
        <translation>Successfully wrote %1 messages into the iTunes backup.</translation>
    </message>
    <message>
        <source>IDS_RESTORE_%1_ADDED_%2_ALREADY_ON_IOS</source>
        <translation>Recovered to iPhone: %1 messages added; %2 were already on the iPhone.</translation>
    </message>
    <message>
        <source>IDS_WRITE_%1_ADDED_%2_ALREADY_IN_BACKUP</source>
        <translation>Written to the iTunes backup: %1 messages added; %2 were already in the backup.</translation>
    </message>
    <message>
        <source>IDS_%1_UNKNOWN_NUMBER_MESSAGES_LEFT_OUT</source>
        <translation>%1 deleted messages with unknown contact info were left out. Please right click the messages to set contact info to try again.</translation>
    </message>
    <message>
        <source>IDS_%1_EXISTING_NO_CONTACT_MESSAGES_LEFT_OUT</source>
        <translation>%1 existing messages without contact info were left out: their contact info comes from their own database and can't be set here.</translation>
    </message>
    <message>
        <source>IDS_%1_SYSTEM_MESSAGES_LEFT_OUT</source>
        <translation>%1 system messages (such as a conversation renamed or a member added) were left out: the target's message database, of an earlier iOS, has no place for them.</translation>
    </message>
    <message>
        <source>IDS_NO_IOS_DEVICE_CONNECTED</source>
        <translation>No iPhone is connected. Please connect your iPhone with a USB cable and try again.</translation>
    </message>
    <message>
        <source>IDS_CANT_RESTORE_IOS_VERSION_BELOW_60</source>
        <translation>Failed to recover. Only iOS 6 or above is supported.</translation>
    </message>
    <message>
        <source>IDS_RESTORE_IOS_TIPS_FIND_MY_IPHONE_MUST_OFF</source>
        <translation>1. If your iPhone is protected with a passcode, please enter your passcode on iPhone first.&lt;br/&gt;
2. Please turn off &quot;iCloud Backup&quot; on your iPhone.&lt;br/&gt;
3. &quot;Find My iPhone&quot; must be disabled before restoring.&lt;br/&gt;
Check &lt;a href=&quot;%1&quot;&gt;detail&lt;/a&gt;</translation>
    </message>
    <message>
        <source>IDS_SET_MSG_NUMBER_SUC</source>
        <translation>Successfully changed contact info for the message.</translation>
    </message>
    <message>
        <source>IDS_SUC_CLEAR_CACHE</source>
        <translation>Successfully cleared cache files.</translation>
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
    <name>AboutUsForm</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
</context>
<context>
    <name>DataSourceSelForm</name>
    <message>
        <source>IDS_TITLE_SELECT_ONE_DEVICE_TO_TRANSFER</source>
        <translation>Please select a Device.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>IDS_PLEASE_SELECT_ONE_DATASOURCE</source>
        <translation>Need to select a Device to continue.</translation>
    </message>
</context>
<context>
    <name>LoadItunesBackupDlg</name>
    <message>
        <source>IDS_SELECT_AN_ITUNES_BACKUP_TO_LOAD</source>
        <translation>Please select an iTunes Backup to load.</translation>
    </message>
    <message>
        <source>IDS_NO_BACKUP_LISTED_THERE_CLICK_&lt;a href=&quot;#&quot;&gt;Here&lt;/a&gt;_ADD</source>
        <translation>Can't find your iTunes Backup on the list? Please manually import it by clicking &lt;a href=&quot;#&quot;&gt;HERE&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>IDS_PLEASE_SELECT_ONE_ITUNES_BACKUP</source>
        <translation>Need to select an iTunes Backup to continue.</translation>
    </message>
    <message>
        <source>IDS_LOAD_BK_EXISTS</source>
        <translation>This iTunes Backup has been listed on the left.</translation>
    </message>
    <message>
        <source>IDS_BACKUP_NEEDS_MANIFEST_MBDB_%0</source>
        <translation>This version reads only iTunes Backups with Manifest.mbdb, made by iOS 9 and before. These backups were made by iOS 10 or later (they have Manifest.db) and cannot be loaded:&lt;br/&gt;%1</translation>
    </message>
</context>
<context>
    <name>PasscodeDlg</name>
    <message>
        <source>IDS_PLEASE_ENTER_PASSWORD_TO_LOAD_BACKUP</source>
        <translation>This iTunes Backup is encrypted. Please enter password:</translation>
    </message>
    <message>
        <source>IDS_ENTER_PASSWORD</source>
        <translation>Enter password</translation>
    </message>
    <message>
        <source>IDS_PWD_IS_NULL</source>
        <translation>Password is required.</translation>
    </message>
    <message>
        <source>IDS_INVALID_PASSWORD</source>
        <translation>Invalid password.</translation>
    </message>
</context>
<context>
    <name>SetMsgNumDialog</name>
    <message>
        <source>IDS_SET_MESSAGE_NUMBER</source>
        <translation>Set Contact Info for Message</translation>
    </message>
    <message>
        <source>IDS_EMPATY_PHONE_NUMNBER_PLEASE_INPUT</source>
        <translation>Phone number is required.</translation>
    </message>
    <message>
        <source>IDS_CONFIRM_SET_UNKNOWN_MSG_NUMBER_AS_%1</source>
        <translation>Confirm to set phone number as %1 for the message?</translation>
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
    <message>
        <source>IDS_NO_VALID_MESSAGE_RESTORE_%1_EXISTING_NO_CONTACT</source>
        <translation>No message for recovering. Only found %1 existing messages without contact info: their contact info comes from their own database and can't be set here.</translation>
    </message>
    <message>
        <source>IDS_NO_VALID_MESSAGE_RESTORE_%1_UNKNOWN_CHAT_%2_EXISTING_NO_CONTACT</source>
        <translation>No message for recovering. Only found %1 deleted messages with unknown contact info and %2 existing messages without contact info, which comes from their own database and can't be set here. Please right click the deleted messages to set contact info first and try again.</translation>
    </message>
    <message>
        <source>IDS_NO_VALID_MESSAGE_RESTORE_%1_SYSTEM_MSG</source>
        <translation>No message for recovering. The %1 chosen messages are system messages (such as a conversation renamed or a member added), and the target's message database, of an earlier iOS, has no place for them.</translation>
    </message>
    <message>
        <source>IDS_%1_SYSTEM_MESSAGES_LEFT_OUT</source>
        <translation>%1 system messages (such as a conversation renamed or a member added) were left out: the target's message database, of an earlier iOS, has no place for them.</translation>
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
    <message>
        <source>IDS_EXPORT_SKIPPED_%1_SYSTEM_ITEMS</source>
        <translation>%1 group events were left out: the database written into has no column for them.</translation>
    </message>
    <message>
        <source>IDS_EXPORT_%1_ALREADY_IN_DATABASE</source>
        <translation>%1 Messages were in the database already and were not written again.</translation>
    </message>
</context>
<context>
    <name>MMSPrinter</name>
    <message>
        <source>IDS_PRINT_MMS</source>
        <translation>Print Messages</translation>
    </message>
</context>
<context>
    <name>IOSLoadDeletedMessagesThread</name>
    <message>
        <source>IDS_LOADING_IOS_DELETED_MESSAGES</source>
        <translation>Loading deleted messages...</translation>
    </message>
    <message>
        <source>IDS_LOADING_IOS_DELETED_HANDLES</source>
        <translation>Loading deleted conversations...</translation>
    </message>
</context>
<context>
    <name>IOSLoadFileRelayThread</name>
    <message>
        <source>IDS_LOADING_IOS_DATABASES</source>
        <translation>Loading messages from iPhone...</translation>
    </message>
</context>
</TS>
