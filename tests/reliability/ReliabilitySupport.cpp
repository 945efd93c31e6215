/*
 * Creates the silence filter and checks the samples it delivers. SampleCB reads a sample's times,
 * length and bytes without the lock, then Check compares them under m_mutex with the last start
 * seen on the same thread. Violation counts each breach but keeps only the first texts, and the
 * accessors read the results under the same mutex.
 */
#include "tests/reliability/ReliabilitySupport.h"

#include <algorithm>

CreatedFilter CreateSilenceFilter() {
    CreatedFilter created;
    HRESULT hr = E_FAIL;
    CUnknown* object = CQLSilenceSource::CreateInstance(nullptr, &hr);
    if (!object) return created;
    if (FAILED(hr)) {
        delete object;  // never referenced; the class factory does the same
        return created;
    }
    created.object = static_cast<CQLSilenceSource*>(object);
    // Takes the object's first reference, held by created.filter.
    object->NonDelegatingQueryInterface(IID_IBaseFilter, created.filter.PutVoid());
    return created;
}

namespace {

ULONGLONG ThisThreadCreationTime() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    ::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user);
    return (ULONGLONG(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

constexpr long kBytesPerFrame = 4;
constexpr size_t kViolationsKept = 20;

}  // namespace

STDMETHODIMP CheckingCollector::SampleCB(double time, IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timeResult = sample->GetTime(&start, &stop);
    const long length = sample->GetActualDataLength();
    const long size = sample->GetSize();
    BYTE* data = nullptr;
    const bool readable = SUCCEEDED(sample->GetPointer(&data)) && data;
    // The bytes are read only when the pointer and length are usable; otherwise zero stays false
    // and Check reports that too.
    const bool zero = readable && length >= 0 && length <= size &&
                      std::all_of(data, data + length, [](BYTE b) { return b == 0; });
    const ThreadKey thread{::GetCurrentThreadId(), ThisThreadCreationTime()};

    {
        // Released before the base collector runs, so a sample's check is already recorded when
        // the base sees it.
        std::lock_guard lock(m_mutex);
        Check(++m_checked, thread, timeResult, start, stop, length, size, zero);
    }
    return SampleCollector::SampleCB(time, sample);
}

void CheckingCollector::Check(size_t index, const ThreadKey& thread, HRESULT timeResult,
                              REFERENCE_TIME start, REFERENCE_TIME stop, long length, long size,
                              bool zero) {
    const std::string at = "sample " + std::to_string(index) + ": ";
    // Not SUCCEEDED: a sample with a start but no stop time gives the success code
    // VFW_S_NO_STOP_TIME.
    if (timeResult != S_OK) Violation(at + "no start and stop time");
    if (length <= 0 || length > size || length % kBytesPerFrame != 0) {
        Violation(at + "length " + std::to_string(length) + " in a buffer of " +
                  std::to_string(size));
    }
    if (!zero) Violation(at + "bytes that are not zero");
    if (start >= stop) {
        Violation(at + "start " + std::to_string(start) + " not before stop " +
                  std::to_string(stop));
    }
    // The first sample of a thread inserts its own start and has nothing to be compared with.
    const auto [last, first] = m_lastStarts.try_emplace(thread, start);
    if (!first && start <= last->second) {
        Violation(at + "start " + std::to_string(start) + " after " + std::to_string(last->second) +
                  " in the same activation");
    }
    // Stored even after a violation: starts of 500, 300 and 400 report only the 300.
    last->second = start;
}

void CheckingCollector::Violation(const std::string& what) {
    ++m_violationCount;
    if (m_violations.size() < kViolationsKept) m_violations.push_back(what);
}

size_t CheckingCollector::ViolationCount() const {
    std::lock_guard lock(m_mutex);
    return m_violationCount;
}

std::vector<std::string> CheckingCollector::Violations() const {
    std::lock_guard lock(m_mutex);
    return m_violations;
}

size_t CheckingCollector::Activations() const {
    std::lock_guard lock(m_mutex);
    return m_lastStarts.size();
}
