// Threads, locks and sleeping for the web gateway's worker: the thin layer over the standard library, kept in
// one place so that another platform's version can sit beside it with the same header.
#pragma once

#include <mutex>

// A thread that runs on its own once started; nobody ever joins it.
struct thread_handle;

// Starts `fn(arg)` on a new thread with the default stack size. Returns 0 and stores the handle, or -1 when the
// system cannot create a thread (nothing is stored then).
int thread_start(void (*fn)(void *arg), void *arg, thread_handle **out);

// Gives up the handle without waiting: the thread keeps running until it returns. A null handle does nothing.
void thread_close(thread_handle *handle);

// A short-held mutual-exclusion lock. It lives inside the record it guards.
struct thread_lock {
    std::mutex mutex;
};

void lock_enter(thread_lock *lock);
void lock_leave(thread_lock *lock);

// Suspends the calling thread for about `ms` milliseconds.
void thread_sleep_ms(int ms);
