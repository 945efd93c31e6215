// Support for the reliability checks on a running filter: the filter created as the class
// factory creates it, and a sample collector that holds every delivered sample to the stream's
// invariants on the streaming thread that delivers it.
#pragma once

#include "util/win/ComPtr.h"
#include "tests/common/GraphHelpers.h"
#include "filter/QLSilenceSource.h"

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct CreatedFilter {
    CQLSilenceSource* object = nullptr;  // kept alive by `filter`
    ComPtr<IBaseFilter> filter;
};

// Creates the filter as the class factory does, with no outer object; empty on failure.
CreatedFilter CreateSilenceFilter();

// The shared collector behind the Sample Grabber, which also holds every sample to the stream's
// invariants: it must declare a whole number of frames that fits in it, hold only zero bytes,
// carry start < stop, and start later than the previous sample of its activation. An activation
// is told by its streaming thread, which the framework starts anew for each one: the thread's
// identifier together with its creation time names it, since identifiers are reused. Called on
// streaming threads; read by the test thread.
class CheckingCollector : public SampleCollector {
public:
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;

    size_t ViolationCount() const;
    // The first violations, described.
    std::vector<std::string> Violations() const;
    // Activations seen so far.
    size_t Activations() const;

private:
    using ThreadKey = std::pair<DWORD, ULONGLONG>;  // identifier, creation time
    // Both called with m_mutex held.
    void Check(size_t index, const ThreadKey& thread, HRESULT timeResult, REFERENCE_TIME start,
               REFERENCE_TIME stop, long length, long size, bool zero);
    void Violation(const std::string& what);

    mutable std::mutex m_mutex;
    size_t m_checked = 0;                              // guarded by m_mutex
    size_t m_violationCount = 0;                       // guarded by m_mutex
    std::vector<std::string> m_violations;             // guarded by m_mutex
    std::map<ThreadKey, REFERENCE_TIME> m_lastStarts;  // guarded by m_mutex
};
