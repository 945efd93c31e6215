// FindFirstPin against a filter of the test's whose pins and enumerator answer as each row says:
// the pin of the direction asked for is found past pins of the other direction, an enumerator
// that falls out of step is started over (a bounded number of times), a failure anywhere gives
// no pin, and every pin the walk passes is released again.
#include "util/win/FilterPins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts its references; the test owns it, so a count of 0 frees nothing.
template <class I>
class Counted : public I {
public:
    // Refuses every interface, with the out pointer cleared as COM requires, and leaves the count
    // alone. Code under test can therefore work only through the pointer it was handed.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A plain increment, not an interlocked one, so the fakes suit calls from one thread only.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    long Refs() const { return m_refs; }

private:
    // Starts at 0, not at 1 as for an object that owns itself: the test's own hold is not counted.
    // The count is thus exactly the number of references the code under test has taken and not yet
    // given back, and a negative value would mean one release too many.
    long m_refs = 0;
};

class FakePin final : public Counted<IPin> {
public:
    FakePin(PIN_DIRECTION direction, bool answersDirection)
        : m_direction(direction), m_answersDirection(answersDirection) {}
    // On failure the caller's variable stays unwritten, so a caller that ignored the result would
    // compare whatever it held before.
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        if (!m_answersDirection) return E_UNEXPECTED;
        *direction = m_direction;
        return S_OK;
    }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

private:
    const PIN_DIRECTION m_direction;
    const bool m_answersDirection;
};

// Hands out the pins in order; its first `outOfStep` answers are VFW_E_ENUM_OUT_OF_SYNC (until
// Reset), and from the pin `failAt` on it fails.
class FakeEnumPins final : public Counted<IEnumPins> {
public:
    // The vector is borrowed. It must outlive the enumerator and must not grow while in use,
    // because Next hands out the addresses of its elements.
    FakeEnumPins(std::vector<FakePin>* pins, int outOfStep, size_t failAt)
        : m_pins(pins), m_outOfStep(outOfStep), m_failAt(failAt) {}
    STDMETHODIMP Next(ULONG count, IPin** out, ULONG* fetched) override {
        if (count != 1 || fetched) return E_INVALIDARG;  // what FindFirstPin asks, nothing else
        *out = nullptr;
        // Tested before the position is looked at: an out-of-step answer gives no pin, takes no
        // reference and does not advance. Repeating Next alone changes nothing; only Reset brings
        // the enumerator nearer to answering.
        if (m_outOfStep > 0) return VFW_E_ENUM_OUT_OF_SYNC;
        // With failAt 1 and the pins {In, Out}, the first call gives pin 0 and the second fails,
        // so the output at index 1 is never reached.
        if (m_next >= m_failAt) return E_FAIL;
        // S_FALSE is a success code, so a caller that tested only for failure would go on with the
        // null pointer set above.
        if (m_next >= m_pins->size()) return S_FALSE;
        IPin* pin = &(*m_pins)[m_next++];
        // This reference belongs to the caller, who has to release it whether the pin is the
        // wanted one or is passed over.
        pin->AddRef();
        *out = pin;
        return S_OK;
    }
    STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override {
        // Each Reset uses up one out-of-step answer. With outOfStep 1, the first Next fails, Reset
        // lowers the count to 0, and the following Next gives pin 0.
        if (m_outOfStep > 0) --m_outOfStep;
        m_next = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins**) override { return E_NOTIMPL; }

private:
    std::vector<FakePin>* m_pins;
    int m_outOfStep;
    size_t m_failAt;
    size_t m_next = 0;
};

class FakeFilter final : public Counted<IBaseFilter> {
public:
    FakeFilter(FakeEnumPins* pins, bool enumerates) : m_pins(pins), m_enumerates(enumerates) {}
    STDMETHODIMP EnumPins(IEnumPins** out) override {
        *out = nullptr;
        if (!m_enumerates) return E_OUTOFMEMORY;
        // The caller gets a reference to the one enumerator the test owns, and the test later
        // expects it back at 0. Asking again would give the same object at its current position,
        // not a fresh one at the start.
        m_pins->AddRef();
        *out = m_pins;
        return S_OK;
    }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

private:
    FakeEnumPins* m_pins;
    const bool m_enumerates;
};

constexpr PIN_DIRECTION In = PINDIR_INPUT;
constexpr PIN_DIRECTION Out = PINDIR_OUTPUT;
constexpr size_t kNeverFails = SIZE_MAX;
// Reset takes off one at a time, so the enumerator stays out of step for any caller that gives up
// before 1000 resets.
constexpr int kAlwaysOutOfStep = 1000;

// The members with defaults describe a filter that behaves well, so a row spells out only the
// values up to the last one it changes.
struct PinRow {
    const char* what;
    std::vector<PIN_DIRECTION> directions;
    PIN_DIRECTION wanted;
    int expected;  // the index of the pin found; -1: none
    bool enumerates = true;
    int outOfStep = 0;
    size_t failAt = kNeverFails;
    // The default -1 equals no index, so every pin then tells its direction.
    int silentPin = -1;  // this pin's QueryDirection fails
};

// In the last row both pins are outputs but pin 0 fails QueryDirection, so index 1 is expected. A
// walk that stopped at the first failing pin would find none.
const PinRow kPinRows[] = {
    {"the output after an input", {In, Out}, Out, 1},
    {"the input before an output", {In, Out}, In, 0},
    {"the first of two outputs", {Out, Out}, Out, 0},
    {"no pin of that direction", {Out, Out}, In, -1},
    {"no pins at all", {}, Out, -1},
    {"pins that cannot be enumerated", {Out}, Out, -1, false},
    {"an enumerator out of step once, then started over", {In, Out}, Out, 1, true, 1},
    {"an enumerator that never gets back in step", {In, Out}, Out, -1, true, kAlwaysOutOfStep},
    {"an enumerator failing before the pin", {In, Out}, Out, -1, true, 0, 1},
    {"a pin that does not say its direction is passed over",
     {Out, Out},
     Out,
     1,
     true,
     0,
     kNeverFails,
     0},
};

TEST(FindFirstPin, FindsThePinOfTheDirectionAndReleasesEveryOtherPin) {
    for (const PinRow& row : kPinRows) {
        SCOPED_TRACE(row.what);
        std::vector<FakePin> pins;
        // Room for all pins is made first, so emplace_back builds each one in place and never has
        // to copy those already there.
        pins.reserve(row.directions.size());
        for (size_t i = 0; i < row.directions.size(); ++i) {
            pins.emplace_back(row.directions[i], static_cast<int>(i) != row.silentPin);
        }
        // Made only after the vector is complete, since later growth would invalidate the pin
        // addresses the enumerator gives out.
        FakeEnumPins enumerator(&pins, row.outOfStep, row.failAt);
        FakeFilter filter(&enumerator, row.enumerates);
        {
            // The smart pointer lives in a block of its own, so its reference is gone before the
            // final counts are checked.
            const ComPtr<IPin> found = FindFirstPin(&filter, row.wanted);
            if (row.expected < 0) {
                EXPECT_FALSE(found);
            } else {
                EXPECT_EQ(found.Get(), static_cast<IPin*>(&pins[row.expected]));
            }
            // Checked while the result is still held: the pin found has exactly one reference and
            // the others none. When nothing was found, Get() is null and matches no pin, so every
            // count must be 0.
            for (size_t i = 0; i < pins.size(); ++i) {
                const bool held = found.Get() == &pins[i];
                EXPECT_EQ(pins[i].Refs(), held ? 1 : 0) << "pin " << i;
            }
        }
        // Holds for the rows that fail as well: the enumerator has to be released on each way out,
        // and where EnumPins itself failed it was never referenced.
        EXPECT_EQ(enumerator.Refs(), 0);
        for (const FakePin& pin : pins) EXPECT_EQ(pin.Refs(), 0);
    }
}

TEST(FindFirstPin, ANullFilterHasNoPin) {
    EXPECT_FALSE(FindFirstPin(nullptr, PINDIR_OUTPUT));
}

}  // namespace
