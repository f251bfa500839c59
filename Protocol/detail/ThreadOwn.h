#pragma once

#if defined(_WIN32)
#include <pthread.h>

#include <stdexcept>
#endif

namespace Kelstra::Tandrel::Protocol {

// This thread's own Value, made at its first use and destroyed when the thread ends; one for each
// Tag. On POSIX it is a thread_local. MinGW emulates thread-local storage, and may free a
// thread_local's storage before running its destructor as the thread ends (under Wine, a heap
// corruption in the router's thread): on Windows it is kept on the heap under a thread key instead,
// which hands the destructor its object.
template <class Tag, class Value>
Value & ThreadOwn()
{
#if defined(_WIN32)
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, [](void * own) { delete static_cast<Value *>(own); }) != 0)
            throw std::runtime_error("cannot make a thread key");
        return made;
    }();
    auto * own = static_cast<Value *>(pthread_getspecific(key));
    if (own == nullptr)
    {
        own = new Value();
        pthread_setspecific(key, own);
    }
    return *own;
#else
    thread_local Value own;
    return own;
#endif
}

} // namespace Kelstra::Tandrel::Protocol
