// Counting replacements for the C library's allocation and blocking functions, active only on a
// thread inside an AudioThreadSection. glibc lets a program replace malloc and friends by defining
// them; its own versions stay reachable as __libc_*. The pthread and semaphore functions are
// found with dlsym (RTLD_NEXT).

#include "realtime/AudioThreadGuard.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

// Allocation forwards through these glibc entry points rather than dlsym, so a replacement never
// calls back into itself.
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
    // thread_local, so only the thread that opened a section counts and the worker and test
    // threads are ignored; a plain bool needs no constructor on first use.
    thread_local bool insideSection = false;
    // Atomic, so the totals can be read from another thread; relaxed order is enough because only
    // the totals matter.
    std::atomic<int> allocations { 0 }, frees { 0 }, blockingCalls { 0 }, fileCalls { 0 }, sleeps { 0 };
    // Grows on every allocation in any thread, in or out of a section, so countingIsActive can
    // tell these replacements are the ones linked.
    std::atomic<int> anyCountedCall { 0 };

    inline void countAllocation()
    {
        anyCountedCall.fetch_add (1, std::memory_order_relaxed);

        if (insideSection)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    // Freeing null is not counted, matching free doing nothing for it.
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

    inline void countFileCall()
    {
        if (insideSection)
            fileCalls.fetch_add (1, std::memory_order_relaxed);
    }

    inline void countSleep()
    {
        if (insideSection)
            sleeps.fetch_add (1, std::memory_order_relaxed);
    }

    // The C library's own versions, looked up once; a call before that (while the program
    // loads) looks them up itself. No function-local statics: their guards could lock.
    template <typename Function>
    Function next (Function& cached, const char* name)
    {
        // The pointers start as nullptr through static zero-initialisation, before any constructor
        // runs, so a call made while the program loads finds a valid empty cache.
        if (cached == nullptr)
            cached = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));

        return cached;
    }

    // One cached pointer for each forwarded function, filled on its first call through next.
    int (*realMutexLock) (pthread_mutex_t*) = nullptr;
    int (*realMutexTimedLock) (pthread_mutex_t*, const timespec*) = nullptr;
    int (*realReadLock) (pthread_rwlock_t*) = nullptr;
    int (*realWriteLock) (pthread_rwlock_t*) = nullptr;
    int (*realCondWait) (pthread_cond_t*, pthread_mutex_t*) = nullptr;
    int (*realCondTimedWait) (pthread_cond_t*, pthread_mutex_t*, const timespec*) = nullptr;
    int (*realSemWait) (sem_t*) = nullptr;
    int (*realSemTimedWait) (sem_t*, const timespec*) = nullptr;
    int (*realCondClockWait) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*) = nullptr;
    int (*realMutexClockLock) (pthread_mutex_t*, clockid_t, const timespec*) = nullptr;
    int (*realSemClockWait) (sem_t*, clockid_t, const timespec*) = nullptr;

    int (*realOpen) (const char*, int, ...) = nullptr;
    int (*realOpen64) (const char*, int, ...) = nullptr;
    int (*realOpenAt) (int, const char*, int, ...) = nullptr;
    ssize_t (*realRead) (int, void*, size_t) = nullptr;
    ssize_t (*realWrite) (int, const void*, size_t) = nullptr;
    ssize_t (*realPread) (int, void*, size_t, off_t) = nullptr;
    ssize_t (*realPwrite) (int, const void*, size_t, off_t) = nullptr;
    int (*realClose) (int) = nullptr;
    int (*realFsync) (int) = nullptr;
    FILE* (*realFopen) (const char*, const char*) = nullptr;
    FILE* (*realFopen64) (const char*, const char*) = nullptr;
    size_t (*realFread) (void*, size_t, size_t, FILE*) = nullptr;
    size_t (*realFwrite) (const void*, size_t, size_t, FILE*) = nullptr;
    int (*realFclose) (FILE*) = nullptr;
    int (*realFflush) (FILE*) = nullptr;

    int (*realNanosleep) (const timespec*, timespec*) = nullptr;
    int (*realClockNanosleep) (clockid_t, int, const timespec*, timespec*) = nullptr;
    int (*realUsleep) (useconds_t) = nullptr;
    unsigned int (*realSleep) (unsigned int) = nullptr;
    int (*realSchedYield)() = nullptr;

    /** The mode argument of open(), which is there only when a file may be created. */
    inline bool takesMode (int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }
}

extern "C"
{
    // Each call counts once whether or not it succeeds; realloc counts as one allocation whatever
    // its arguments.
    void* malloc (size_t size)                  { countAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)    { countAllocation(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size)        { countAllocation(); return __libc_realloc (p, size); }
    void free (void* p)                         { countFree (p); __libc_free (p); }
    void* memalign (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
    // aligned_alloc and valloc both forward to __libc_memalign, valloc with the page size as the
    // alignment.
    void* aligned_alloc (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
    void* valloc (size_t size)                  { countAllocation(); return __libc_memalign (static_cast<size_t> (getpagesize()), size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        // A null result still reports success when size is 0; any other null reports 12.
        return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        countBlockingCall();
        // Every lock call counts, whether or not the lock was free, so the count is of attempts
        // rather than of real waits.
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

    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
    {
        countBlockingCall();
        return next (realCondClockWait, "pthread_cond_clockwait") (c, m, clock, t);
    }

    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t clock, const timespec* t)
    {
        countBlockingCall();
        return next (realMutexClockLock, "pthread_mutex_clocklock") (m, clock, t);
    }

    int sem_clockwait (sem_t* s, clockid_t clock, const timespec* t)
    {
        countBlockingCall();
        return next (realSemClockWait, "sem_clockwait") (s, clock, t);
    }

    // Files
    int open (const char* path, int flags, ...)
    {
        // Counted on entry, before the call can fail.
        countFileCall();
        va_list args;
        va_start (args, flags);
        // The mode is read from the variable arguments only when takesMode says the caller passed
        // one; otherwise 0 is forwarded, which open ignores. O_TMPFILE is compared whole because
        // its bits include O_DIRECTORY, so O_DIRECTORY alone does not match.
        const auto mode = takesMode (flags) ? va_arg (args, mode_t) : mode_t {};
        va_end (args);
        return next (realOpen, "open") (path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        countFileCall();
        va_list args;
        va_start (args, flags);
        const auto mode = takesMode (flags) ? va_arg (args, mode_t) : mode_t {};
        va_end (args);
        return next (realOpen64, "open64") (path, flags, mode);
    }

    int openat (int folder, const char* path, int flags, ...)
    {
        countFileCall();
        va_list args;
        va_start (args, flags);
        const auto mode = takesMode (flags) ? va_arg (args, mode_t) : mode_t {};
        va_end (args);
        return next (realOpenAt, "openat") (folder, path, flags, mode);
    }

    // Each call counts whatever the descriptor refers to, so a write to a pipe or to standard
    // output inside a section counts too.
    ssize_t read (int fd, void* buffer, size_t count)           { countFileCall(); return next (realRead, "read") (fd, buffer, count); }
    ssize_t write (int fd, const void* buffer, size_t count)    { countFileCall(); return next (realWrite, "write") (fd, buffer, count); }
    ssize_t pread (int fd, void* b, size_t n, off_t at)         { countFileCall(); return next (realPread, "pread") (fd, b, n, at); }
    ssize_t pwrite (int fd, const void* b, size_t n, off_t at)  { countFileCall(); return next (realPwrite, "pwrite") (fd, b, n, at); }
    int close (int fd)                                          { countFileCall(); return next (realClose, "close") (fd); }
    int fsync (int fd)                                          { countFileCall(); return next (realFsync, "fsync") (fd); }
    FILE* fopen (const char* path, const char* mode)            { countFileCall(); return next (realFopen, "fopen") (path, mode); }
    FILE* fopen64 (const char* path, const char* mode)          { countFileCall(); return next (realFopen64, "fopen64") (path, mode); }
    size_t fread (void* b, size_t size, size_t n, FILE* f)      { countFileCall(); return next (realFread, "fread") (b, size, n, f); }
    size_t fwrite (const void* b, size_t size, size_t n, FILE* f) { countFileCall(); return next (realFwrite, "fwrite") (b, size, n, f); }
    int fclose (FILE* f)                                        { countFileCall(); return next (realFclose, "fclose") (f); }
    int fflush (FILE* f)                                        { countFileCall(); return next (realFflush, "fflush") (f); }

    // Sleeps and yields
    int nanosleep (const timespec* t, timespec* rest)           { countSleep(); return next (realNanosleep, "nanosleep") (t, rest); }
    int clock_nanosleep (clockid_t c, int f, const timespec* t, timespec* r) { countSleep(); return next (realClockNanosleep, "clock_nanosleep") (c, f, t, r); }
    int usleep (useconds_t microseconds)                        { countSleep(); return next (realUsleep, "usleep") (microseconds); }
    unsigned int sleep (unsigned int seconds)                   { countSleep(); return next (realSleep, "sleep") (seconds); }
    // A yield counts with the sleeps, since in both the thread gives up its time.
    int sched_yield()                                           { countSleep(); return next (realSchedYield, "sched_yield")(); }
}

namespace corvel::test::realtime
{
    // The destructor sets the flag false rather than restoring an earlier value, so a section
    // opened inside another ends counting for both.
    AudioThreadSection::AudioThreadSection()  { insideSection = true; }
    AudioThreadSection::~AudioThreadSection() { insideSection = false; }

    Counts counts()
    {
        // Each total is loaded on its own, and each covers every section since the last reset.
        return { allocations.load(), frees.load(), blockingCalls.load(), fileCalls.load(), sleeps.load() };
    }

    // anyCountedCall is left alone, because countingIsActive only compares it before and after its
    // own probe.
    void resetCounts()
    {
        allocations = 0;
        frees = 0;
        blockingCalls = 0;
        fileCalls = 0;
        sleeps = 0;
    }

    bool countingIsActive()
    {
        const auto before = anyCountedCall.load();
        // The volatile pointer and the memset keep the compiler from removing the allocation as
        // unused; if malloc resolves to this file's version, anyCountedCall grows by one.
        auto* volatile probe = static_cast<char*> (malloc (16));
        std::memset (probe, 0, 16);
        free (probe);
        return anyCountedCall.load() > before;
    }
}
