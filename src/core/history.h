// The undo history of the main file: its journal, opened with the file and written by every
// command that changes it, before the change reaches the file.
#pragma once

#include "core/journal.h"

#include <string>

// Set once at start-up: whether journals are kept (not with option -r, nor when the environment
// turns them off) and the base of the state directory they live in.
void history_configure(bool wanted, const std::string &stateBase);
bool history_wanted();

// Opens the journal of the main file now open, by its name, closing the one before. The code of
// journal_open (JOURNAL_DAMAGED and JOURNAL_FOREIGN mean an old journal was set aside); JOURNAL_OK
// when no journal is kept.
int history_open();
// The main file's open journal, or null when none is kept for it.
Journal *history();
// Journals are kept, but the main file's could not be opened, or was dropped after a failed
// recording: until the file is opened again there is no undo.
bool history_lost();

// Takes the code of a recording made before a change. Anything but JOURNAL_OK means the journal
// no longer describes the file once the change is made, so its history is dropped (the journal
// file removed) and none is kept until the file is opened again; the change itself goes ahead.
// Returns the code.
int history_recorded(int code);
// Makes the records of the command durable; called once at the end of each command that
// recorded. A failure drops the history as history_recorded does.
void history_sync();
