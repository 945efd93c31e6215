// The events the log's pipe writes wait on: one per logging thread, made at the thread's first
// record and kept for its later ones, so a record costs the write and its wait alone. Any logging
// thread asks for its own; the module's thread detach closes the ending thread's, and its unload
// closes every one still open.
#pragma once

#include <windows.h>

// The calling thread's manual-reset event for its overlapped writes, or null when none could be
// made (the caller then makes one for the write). Used by one write at a time: a thread's writes
// follow one another.
HANDLE LogThreadWriteEvent();

// Thread detach: closes the calling thread's event, if it has one.
void LogCloseThreadWriteEvent();

// Module unload, once no thread runs the module's code: closes the events of every thread and
// gives the thread slot back.
void LogCloseAllWriteEvents();
