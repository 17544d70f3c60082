/*
 * Keeps the callbacks that learn of bitmap changes and of the view's end.
 */
#include "image/IEView.h"

#include <algorithm>

TIEView::~TIEView() { NotifyDestroying(); }

void TIEView::CallBitmapChangeEvents() {
    // A callback may unregister itself; walk a copy.
    const std::vector<TSubscriber> Copy = fBitmapChangeEvents;
    for (const TSubscriber& S : Copy)
        if (S.Event) S.Event(false);
}

void TIEView::RegisterBitmapChangeEvent(const void* Subscriber, TIEBitmapChangeEvent Event) {
    fBitmapChangeEvents.push_back(TSubscriber{Subscriber, std::move(Event)});
}

void TIEView::RemoveBitmapChangeEvent(const void* Subscriber) {
    // Drops every registration of this subscriber, however many it made.
    std::erase_if(fBitmapChangeEvents, [&](const TSubscriber& S) { return S.Who == Subscriber; });
}

void TIEView::NotifyDestroying() {
    // The swap empties the member list before callbacks run, so the base destructor's later call
    // finds nobody to tell twice.
    std::vector<TSubscriber> Copy;
    Copy.swap(fBitmapChangeEvents);
    for (const TSubscriber& S : Copy)
        if (S.Event) S.Event(true);
}
