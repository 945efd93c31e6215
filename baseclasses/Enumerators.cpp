/*
 * Supplies the enumerator template with what differs between a filter's pins and a pin's media
 * types: the reference that keeps the owner alive, its version number, and how one item is fetched
 * and given back.
 */
#include "baseclasses/Enumerators.h"

#include "baseclasses/BaseFilter.h"
#include "baseclasses/BasePin.h"

IUnknown* PinListTraits::Keep(Owner* owner) {
    return static_cast<IBaseFilter*>(owner);
}

LONG PinListTraits::Version(Owner* owner) {
    return owner->GetPinVersion();
}

bool PinListTraits::Fetch(Owner* owner, int position, Item* item) {
    CAutoLock lock(owner->FilterLock());
    if (position >= owner->GetPinCount()) return false;
    IPin* pin = owner->GetPin(position);
    // Taken while the filter lock is still held; Drop gives it back when Skip discards the item.
    pin->AddRef();
    *item = pin;
    return true;
}

void PinListTraits::Drop(Item item) {
    item->Release();
}

IUnknown* MediaTypeListTraits::Keep(Owner* owner) {
    return static_cast<IPin*>(owner);
}

LONG MediaTypeListTraits::Version(Owner* owner) {
    return owner->GetMediaTypeVersion();
}

bool MediaTypeListTraits::Fetch(Owner* owner, int position, Item* item) {
    CMediaType mt;
    if (owner->GetMediaType(position, &mt) != S_OK) return false;
    *item = CreateMediaType(&mt);
    return *item != nullptr;
}

void MediaTypeListTraits::Drop(Item item) {
    DeleteMediaType(item);
}
