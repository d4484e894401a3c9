// An LD_PRELOAD shim over the C allocator for fault-injection tests, driven through ctypes.
//
// While armed it numbers every allocation (malloc, calloc, realloc, the aligned ones) from 1, and fails number K
// alone, or every one from K on. Every block it hands out while armed is zeroed first, and every block freed while
// armed is searched for the registered needles: a needle found there was written during the armed window and
// left behind in freed memory. realloc is done as allocate, copy, free, so that a block it moves is searched too.
// glibc's own entry points do the real work, so the shim needs no dlsym (which allocates).
#define _GNU_SOURCE
#include <malloc.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

enum { kMaxNeedles = 4, kMaxNeedleBytes = 256 };

static int armed;
static int keep_failing;
static long fail_at;  // 0: nothing fails
static long counted;
static long hits;
static int needles;
static size_t needle_len[kMaxNeedles];
static char needle[kMaxNeedles][kMaxNeedleBytes];

static int should_fail(void) {
    if (!armed) return 0;
    ++counted;
    if (fail_at == 0) return 0;
    return keep_failing ? counted >= fail_at : counted == fail_at;
}

static void *fresh(void *p) {
    if (armed && p) memset(p, 0, malloc_usable_size(p));
    return p;
}

static void search(void *p) {
    if (!armed || !p) return;
    const size_t n = malloc_usable_size(p);
    for (int i = 0; i < needles; ++i) {
        if (memmem(p, n, needle[i], needle_len[i])) {
            ++hits;
            static const char line[] = "alloc_fault_shim: a freed block holds a needle\n";
            (void)!write(2, line, sizeof line - 1);
            return;
        }
    }
}

void *malloc(size_t n) { return should_fail() ? NULL : fresh(__libc_malloc(n)); }

void *calloc(size_t count, size_t n) { return should_fail() ? NULL : __libc_calloc(count, n); }

void free(void *p) {
    search(p);
    __libc_free(p);
}

void *realloc(void *p, size_t n) {
    if (!armed) return __libc_realloc(p, n);
    if (!p) return malloc(n);
    if (n == 0) {
        free(p);
        return NULL;
    }
    void *q = malloc(n);
    if (!q) return NULL;
    const size_t old = malloc_usable_size(p);
    memcpy(q, p, old < n ? old : n);
    free(p);
    return q;
}

void *memalign(size_t align, size_t n) { return should_fail() ? NULL : fresh(__libc_memalign(align, n)); }

void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void **out, size_t align, size_t n) {
    void *p = memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}

// ---- control, from the test through ctypes ----

void alloc_fault_shim_add_needle(const char *bytes, size_t n) {
    if (needles < kMaxNeedles && n > 0 && n <= kMaxNeedleBytes) {
        memcpy(needle[needles], bytes, n);
        needle_len[needles++] = n;
    }
}

// Starts a window: allocations are numbered from 1 again and hits counted from 0. fail_at 0 fails nothing.
void alloc_fault_shim_arm(long at, int keep) {
    counted = 0;
    hits = 0;
    fail_at = at;
    keep_failing = keep;
    armed = 1;
}

void alloc_fault_shim_disarm(void) { armed = 0; }

long alloc_fault_shim_count(void) { return counted; }

long alloc_fault_shim_hits(void) { return hits; }
