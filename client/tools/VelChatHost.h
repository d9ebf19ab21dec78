// VelChatHost: the product's chat plug-in as the program makes it.
// MakeVelChatInstance gives a TVelChatInstance whose host reaches the
// running client: the clock, the main tab (the player's nick, scripts in
// the game page, focus), the main window's notices and signals, the client
// settings, and the main chat log.
//
// The main chat log: the records of the chat and their file, "ChatLog.chat"
// + "w" + the world id in the plug-in data folder. It is loaded when the
// plug-in learns the world (and again when the world changes, after the old
// world's log was written), takes every new line that is not already in it,
// appends the new records as one block every minute and, when the plug-in
// stops, writes the whole file again without the records older than the
// log options' retention. The main chat log window (ChatFrm) is made with
// the log: it shows these records, takes every new line (rejecting
// repeats) and runs the minute's append.
//
// The chat button's menu (made at install): the automatic-answer, flood
// and macro dialogs, and "Open chat log"; the main window's chat settings
// item opens the log options dialog.
//
// Threads: user-interface thread only.
#pragma once

#include <memory>

#include "common/BaseObject.h"

// The plug-in; the main window registers it among the tool plug-ins.
std::unique_ptr<TObject> MakeVelChatInstance();
