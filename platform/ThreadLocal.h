#pragma once
// State kept per thread without the C++ runtime's thread_local destructors. A thread_local of a
// type with a destructor registers that destructor with the C library on the thread's first use,
// and when the registration cannot allocate (under an address-space limit) the C library ends the
// process. Here the registration is a pthread key made once, whose slot needs no allocation, and
// a failed allocation of the state itself is a std::bad_alloc that its caller handles.
#include <new>

#include <pthread.h>

/// A T per thread, made (value-initialised) on the thread's first Get and destroyed when the
/// thread ends. Made once and never destroyed (as a function's static): threads that outlive
/// main's return still find it.
template <class T>
class TThreadLocal {
public:
    TThreadLocal() {
        if (::pthread_key_create(&fKey, [](void* State) { delete static_cast<T*>(State); }) != 0) fKeyMade = false;
    }
    TThreadLocal(const TThreadLocal&) = delete;
    TThreadLocal& operator=(const TThreadLocal&) = delete;

    /// The calling thread's T; throws std::bad_alloc when it cannot be had.
    T& Get() {
        if (!fKeyMade) throw std::bad_alloc();
        if (void* State = ::pthread_getspecific(fKey)) return *static_cast<T*>(State);
        T* Made = new T();
        if (::pthread_setspecific(fKey, Made) != 0) {
            delete Made;
            throw std::bad_alloc();
        }
        return *Made;
    }
    /// The calling thread's T if it was made, else null.
    T* Find() const { return static_cast<T*>(::pthread_getspecific(fKey)); }

private:
    pthread_key_t fKey{};
    bool fKeyMade = true;
};

/// The one TThreadLocal<T> of a place in the code: `PerThread<TMyState>()` or with a tag type
/// when two places keep the same type.
template <class T, class TTag = T>
TThreadLocal<T>& PerThread() {
    static TThreadLocal<T>* const Slots = new TThreadLocal<T>();  // never destroyed, see above
    return *Slots;
}
