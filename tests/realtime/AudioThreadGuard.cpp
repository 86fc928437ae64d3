// Counting replacements for the C library's allocation and blocking functions, active only on a
// thread inside an AudioThreadSection. glibc lets a program replace malloc and friends by defining
// them; its own versions stay reachable as __libc_*. The pthread and semaphore functions are
// found with dlsym (RTLD_NEXT).

#include "realtime/AudioThreadGuard.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    thread_local bool insideSection = false;
    std::atomic<int> allocations { 0 }, frees { 0 }, blockingCalls { 0 };
    std::atomic<int> anyCountedCall { 0 };

    inline void countAllocation()
    {
        anyCountedCall.fetch_add (1, std::memory_order_relaxed);

        if (insideSection)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    inline void countFree (void* p)
    {
        if (p != nullptr && insideSection)
            frees.fetch_add (1, std::memory_order_relaxed);
    }

    inline void countBlockingCall()
    {
        if (insideSection)
            blockingCalls.fetch_add (1, std::memory_order_relaxed);
    }

    // The C library's own versions, looked up once; a call before that (while the program
    // loads) looks them up itself. No function-local statics: their guards could lock.
    template <typename Function>
    Function next (Function& cached, const char* name)
    {
        if (cached == nullptr)
            cached = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));

        return cached;
    }

    int (*realMutexLock) (pthread_mutex_t*) = nullptr;
    int (*realMutexTimedLock) (pthread_mutex_t*, const timespec*) = nullptr;
    int (*realReadLock) (pthread_rwlock_t*) = nullptr;
    int (*realWriteLock) (pthread_rwlock_t*) = nullptr;
    int (*realCondWait) (pthread_cond_t*, pthread_mutex_t*) = nullptr;
    int (*realCondTimedWait) (pthread_cond_t*, pthread_mutex_t*, const timespec*) = nullptr;
    int (*realSemWait) (sem_t*) = nullptr;
    int (*realSemTimedWait) (sem_t*, const timespec*) = nullptr;
}

extern "C"
{
    void* malloc (size_t size)                  { countAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)    { countAllocation(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size)        { countAllocation(); return __libc_realloc (p, size); }
    void free (void* p)                         { countFree (p); __libc_free (p); }
    void* memalign (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
    void* valloc (size_t size)                  { countAllocation(); return __libc_memalign (static_cast<size_t> (getpagesize()), size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        countBlockingCall();
        return next (realMutexLock, "pthread_mutex_lock") (m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t)
    {
        countBlockingCall();
        return next (realMutexTimedLock, "pthread_mutex_timedlock") (m, t);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        countBlockingCall();
        return next (realReadLock, "pthread_rwlock_rdlock") (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        countBlockingCall();
        return next (realWriteLock, "pthread_rwlock_wrlock") (l);
    }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        countBlockingCall();
        return next (realCondWait, "pthread_cond_wait") (c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
    {
        countBlockingCall();
        return next (realCondTimedWait, "pthread_cond_timedwait") (c, m, t);
    }

    int sem_wait (sem_t* s)
    {
        countBlockingCall();
        return next (realSemWait, "sem_wait") (s);
    }

    int sem_timedwait (sem_t* s, const timespec* t)
    {
        countBlockingCall();
        return next (realSemTimedWait, "sem_timedwait") (s, t);
    }
}

namespace corvel::test::realtime
{
    AudioThreadSection::AudioThreadSection()  { insideSection = true; }
    AudioThreadSection::~AudioThreadSection() { insideSection = false; }

    Counts counts()
    {
        return { allocations.load(), frees.load(), blockingCalls.load() };
    }

    void resetCounts()
    {
        allocations = 0;
        frees = 0;
        blockingCalls = 0;
    }

    bool countingIsActive()
    {
        const auto before = anyCountedCall.load();
        auto* volatile probe = static_cast<char*> (malloc (16));
        std::memset (probe, 0, 16);
        free (probe);
        return anyCountedCall.load() > before;
    }
}
