// CAMThread: one worker thread and a command channel to it. A client thread sends a command with
// CallWorker and waits for the worker's reply; the worker takes commands with GetRequest, peeks
// with CheckRequest and answers with Reply.
#pragma once

#include "util/win/CritSec.h"
#include "util/win/UniqueHandle.h"

#include <windows.h>

#include <atomic>

class CAMThread {
public:
    CAMThread();
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Client side; the worker never calls these (CallWorker holds the access lock while it waits
    // for the worker's reply).
    // Starts the worker; false when it already runs or cannot be started.
    bool Create() EXCLUDES(m_AccessLock);
    // Sends a command and waits for the reply; E_FAIL when there is no worker or it ends
    // without answering.
    DWORD CallWorker(DWORD request) EXCLUDES(m_AccessLock);
    // Waits for the worker to end and forgets it.
    void Close() EXCLUDES(m_AccessLock);
    bool ThreadExists() const EXCLUDES(m_AccessLock);

    // Worker side.
    DWORD GetRequest();
    bool CheckRequest(DWORD* request) const;
    void Reply(DWORD result);

protected:
    virtual DWORD ThreadProc() = 0;

private:
    static DWORD WINAPI InitialThreadProc(LPVOID self);
    bool ThreadExistsLocked() const REQUIRES(m_AccessLock) { return static_cast<bool>(m_hThread); }

    mutable CCritSec m_AccessLock;  // one client command at a time
    // Manual reset: a command stays pending until GetRequest takes it.
    CAMEvent m_EventSend{true};
    // Set beside m_EventSend (before it is set, after it is reset), so that CheckRequest, which
    // the worker asks once per buffer, answers from memory instead of a kernel wait.
    std::atomic<bool> m_requestPending{false};
    CAMEvent m_EventComplete{false};
    // Ordered by the two events: written before the event is set, read after it was waited on.
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
    UniqueHandle m_hThread GUARDED_BY(m_AccessLock);  // only changed by client threads
};
