/*
 * Runs one worker thread and passes it one DWORD command at a time. CallWorker stores the command,
 * signals the worker and blocks under the access lock until Reply or the thread's end, so the
 * worker takes a command with GetRequest before it replies. Close only waits, so a worker that
 * ends on command must be sent that command first.
 */
#include "baseclasses/AMThread.h"

CAMThread::CAMThread() = default;

CAMThread::~CAMThread() {
    Close();
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID self) {
    return static_cast<CAMThread*>(self)->ThreadProc();
}

bool CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExistsLocked()) return false;
    DWORD id = 0;
    m_hThread.Reset(::CreateThread(nullptr, 0, InitialThreadProc, this, 0, &id));
    return ThreadExistsLocked();
}

bool CAMThread::ThreadExists() const {
    CAutoLock lock(&m_AccessLock);
    return ThreadExistsLocked();
}

DWORD CAMThread::CallWorker(DWORD request) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExistsLocked()) return static_cast<DWORD>(E_FAIL);
    m_dwParam = request;
    m_requestPending.store(true, std::memory_order_release);
    m_EventSend.Set();
    // A worker that ends instead of answering must not leave us waiting for ever.
    HANDLE waits[] = {m_EventComplete.Handle(), m_hThread.Get()};
    // The reply has index 0 and the lower index wins when both handles are signalled, so a worker
    // that replies and ends at once still counts as having answered.
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        m_EventSend.Reset();
        m_requestPending.store(false, std::memory_order_release);
        return static_cast<DWORD>(E_FAIL);
    }
    return m_dwReturnVal;
}

void CAMThread::Close() {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExistsLocked()) return;
    ::WaitForSingleObject(m_hThread.Get(), INFINITE);
    m_hThread.Reset();
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    const DWORD request = m_dwParam;
    m_EventSend.Reset();
    m_requestPending.store(false, std::memory_order_release);
    return request;
}

bool CAMThread::CheckRequest(DWORD* request) const {
    if (!m_requestPending.load(std::memory_order_acquire)) return false;
    if (request) *request = m_dwParam;
    return true;
}

void CAMThread::Reply(DWORD result) {
    m_dwReturnVal = result;
    m_EventComplete.Set();
}
