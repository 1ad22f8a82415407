// Annotations of which lock guards what, checked by the compiler.
//
// With clang and -Wthread-safety the compiler checks at every use that a
// member marked GUARDED_BY(mu_) is touched only with mu_ held, that a
// function marked REQUIRES(mu_) is called only with it held, and that a
// lock taken is given back on every path. Other compilers read the
// annotations as nothing. The capabilities are the annotated types of
// base/mutex.h; the standard library's mutexes carry no annotation.
//
//   class Counter {
//    public:
//     void Add() EXCLUDES(mu_) {
//       MutexLock lock(mu_);
//       ++n_;
//     }
//    private:
//     Mutex mu_;
//     int n_ GUARDED_BY(mu_) = 0;
//   };
//
// The names are clang's own (https://clang.llvm.org/docs/ThreadSafetyAnalysis.html).
#ifndef KESTROM_BASE_THREAD_ANNOTATIONS_H_
#define KESTROM_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define KESTROM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTROM_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex", "shared mutex").
#define CAPABILITY(x) KESTROM_THREAD_ANNOTATION(capability(x))
// An object that holds a lock for its lifetime (MutexLock).
#define SCOPED_CAPABILITY KESTROM_THREAD_ANNOTATION(scoped_lockable)

// Data read and written only with the lock held (for reading: held shared
// or exclusive).
#define GUARDED_BY(x) KESTROM_THREAD_ANNOTATION(guarded_by(x))
// The data a pointer points to is guarded (the pointer itself is not).
#define PT_GUARDED_BY(x) KESTROM_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order: this lock is taken after / before the ones named.
#define ACQUIRED_AFTER(...) KESTROM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) KESTROM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// The caller must hold the locks (exclusively / at least shared).
#define REQUIRES(...) KESTROM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KESTROM_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) KESTROM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes / gives back the locks (none named: `this`).
#define ACQUIRE(...) KESTROM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KESTROM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KESTROM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KESTROM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Takes the lock when it returns `result` (true).
#define TRY_ACQUIRE(...) KESTROM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// Tells the analysis that the lock is held from here on (a check at run
// time stands behind it).
#define ASSERT_CAPABILITY(x) KESTROM_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) KESTROM_THREAD_ANNOTATION(assert_shared_capability(x))

// The function returns a reference to the lock named.
#define RETURN_CAPABILITY(x) KESTROM_THREAD_ANNOTATION(lock_returned(x))

// The function is not checked: its locking is beyond what the analysis
// follows. Say why beside each use.
#define NO_THREAD_SAFETY_ANALYSIS KESTROM_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // KESTROM_BASE_THREAD_ANNOTATIONS_H_
