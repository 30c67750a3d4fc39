// Marks a hot numeric loop to be built twice, for AVX2 and for any x86-64,
// with the choice made once at load time. The thread sanitizer cannot run the
// resolvers that make the choice (they run before it is set up), so its builds
// keep the baseline code alone; so do clang's (the fuzz build), which emits no
// symbol for a member function's clones that callers in other files could link.
#ifndef METERTRACKER_HOTLOOP_H
#define METERTRACKER_HOTLOOP_H

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define METERTRACKER_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define METERTRACKER_HOT_LOOP
#endif

#endif
