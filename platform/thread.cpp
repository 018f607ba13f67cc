// std::thread version of the thread layer.
#include "platform/thread.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

// Wraps the standard thread, mutex and sleep calls; each started thread gets a heap record, which
// thread_close detaches and frees.
struct thread_handle {
    std::thread thread;
};

int thread_start(void (*fn)(void *arg), void *arg, thread_handle **out)
{
    thread_handle *handle = new (std::nothrow) thread_handle;
    if (!handle)
        return -1;
    try {
        handle->thread = std::thread(fn, arg);
    } catch (const std::system_error &) {
        // No thread started, so the empty std::thread can be destroyed without a detach.
        delete handle;
        return -1;
    }
    *out = handle;
    return 0;
}

void thread_close(thread_handle *handle)
{
    if (!handle)
        return;
    // Destroying a std::thread that is still joinable calls std::terminate, so the detach must
    // come before the delete.
    if (handle->thread.joinable())
        handle->thread.detach();
    delete handle;
}

void lock_enter(thread_lock *lock)
{
    lock->mutex.lock();
}

void lock_leave(thread_lock *lock)
{
    lock->mutex.unlock();
}

void thread_sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
