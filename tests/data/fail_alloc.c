/* Makes one allocation of the module's own code fail, for the tests of
 * running out of memory (test_out_of_memory.py).
 *
 * Preloaded into a test process, it stands in front of malloc and its
 * kin and of operator new, and passes every call on, except on a thread
 * that armed it: there the n-th call made from the module's code fails
 * (malloc gives NULL, operator new throws std::bad_alloc). Calls made from
 * anywhere else (the interpreter, the C++ runtime) always pass, so what is
 * tested is the module's handling of a failure, not the interpreter's.
 *
 * Some memory the interpreter allocates on the module's behalf, such as a
 * str's UTF-8 form made when the module asks for it. Once
 * fw_fail_interpreter(reach) is called, the interpreter's allocator (its
 * "mem" and "object" domains) is wrapped too: an allocation counts as the
 * module's when a frame of the module's code is among the `reach`
 * innermost frames of its call chain (the injector's own included).
 *
 *   fw_fail_module(addr)         the module is the object whose code holds addr
 *   fw_fail_interpreter(reach)   count the interpreter's allocations for the
 *                                module too; call with the GIL held (1: done)
 *   fw_fail_arm(n)               on this thread, fail the module's n-th allocation
 *   fw_fail_disarm()             stop; 1 when an allocation was failed, else 0
 *
 * Build: cc -shared -fPIC -fexceptions -o fail_alloc.so fail_alloc.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unwind.h>

static uintptr_t code_lo, code_hi;
/* Thread-local in the block laid out at thread start, read with no call
 * (calls come in before the process is fully set up). */
static __thread long countdown __attribute__((tls_model("initial-exec")));
static __thread int failed __attribute__((tls_model("initial-exec")));

static int from_module(const void* ret) {
  const uintptr_t a = (uintptr_t)ret;
  return a >= code_lo && a < code_hi;
}

/* Whether this call, made from `ret`, is the one to fail. */
static int fail_here(const void* ret) {
  if (!from_module(ret) || countdown <= 0) return 0;
  if (--countdown > 0) return 0;
  failed = 1;
  return 1;
}

struct find {
  uintptr_t addr, lo, hi;
};

static int find_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct find* f = data;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  int holds = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type != PT_LOAD || !(ph->p_flags & PF_X)) continue;
    const uintptr_t s = info->dlpi_addr + ph->p_vaddr, e = s + ph->p_memsz;
    if (s < lo) lo = s;
    if (e > hi) hi = e;
    if (f->addr >= s && f->addr < e) holds = 1;
  }
  if (!holds) return 0;
  f->lo = lo;
  f->hi = hi;
  return 1;
}

int fw_fail_module(const void* addr) {
  struct find f = {(uintptr_t)addr, 0, 0};
  if (!dl_iterate_phdr(find_object, &f)) return 0;
  code_lo = f.lo;
  code_hi = f.hi;
  return 1;
}

void fw_fail_arm(long n) {
  failed = 0;
  countdown = n;
}

int fw_fail_disarm(void) {
  countdown = 0;
  return failed;
}

/* ---- the functions stood in for ---- */

/* dlsym may allocate while it looks malloc or calloc up: those calls are
 * served from here (the C library does not hand these few back). */
static char boot[4096];
static size_t boot_used;
static int resolving;

static void* boot_alloc(size_t n) {
  n = (n + 15) & ~(size_t)15;
  if (boot_used + n > sizeof boot) return NULL;
  void* p = boot + boot_used;
  boot_used += n;
  return p;
}

/* The next definition: the C library's, a sanitizer's, or (for operator
 * new, when the C++ runtime came with the module, out of the global scope)
 * the C++ runtime's. */
static void* next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) f = dlsym(dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD), name);
  return f;
}

#define REAL(type, name, args)             \
  static type(*real) args;                 \
  if (!real) real = (type(*) args)next(name)

#define REAL_BOOT(type, name, args) \
  static type(*real) args;          \
  if (!real) {                      \
    resolving = 1;                  \
    real = (type(*) args)next(name); \
    resolving = 0;                  \
  }

void* malloc(size_t n) {
  if (resolving) return boot_alloc(n);
  REAL_BOOT(void*, "malloc", (size_t));
  if (fail_here(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return real(n);
}

void* calloc(size_t n, size_t m) {
  if (resolving) {
    void* p = boot_alloc(n * m);
    if (p) memset(p, 0, n * m);
    return p;
  }
  REAL_BOOT(void*, "calloc", (size_t, size_t));
  if (fail_here(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return real(n, m);
}

void* realloc(void* p, size_t n) {
  REAL(void*, "realloc", (void*, size_t));
  if (fail_here(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return real(p, n);
}

void* aligned_alloc(size_t align, size_t n) {
  REAL(void*, "aligned_alloc", (size_t, size_t));
  if (fail_here(__builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return real(align, n);
}

int posix_memalign(void** out, size_t align, size_t n) {
  REAL(int, "posix_memalign", (void**, size_t, size_t));
  if (fail_here(__builtin_return_address(0))) return ENOMEM;
  return real(out, align, n);
}

/* operator new and new[], plain and aligned: a failure throws
 * std::bad_alloc, by the C++ runtime's own function for it (this file is
 * built with unwind tables, so the throw passes through). The nothrow forms
 * give NULL. */
static void bad_alloc(void) {
  REAL(void, "_ZSt17__throw_bad_allocv", (void));
  real();
}

void* _Znwm(size_t n) {
  REAL(void*, "_Znwm", (size_t));
  if (fail_here(__builtin_return_address(0))) bad_alloc();
  return real(n);
}

void* _Znam(size_t n) {
  REAL(void*, "_Znam", (size_t));
  if (fail_here(__builtin_return_address(0))) bad_alloc();
  return real(n);
}

void* _ZnwmSt11align_val_t(size_t n, size_t align) {
  REAL(void*, "_ZnwmSt11align_val_t", (size_t, size_t));
  if (fail_here(__builtin_return_address(0))) bad_alloc();
  return real(n, align);
}

void* _ZnamSt11align_val_t(size_t n, size_t align) {
  REAL(void*, "_ZnamSt11align_val_t", (size_t, size_t));
  if (fail_here(__builtin_return_address(0))) bad_alloc();
  return real(n, align);
}

void* _ZnwmRKSt9nothrow_t(size_t n, const void* tag) {
  REAL(void*, "_ZnwmRKSt9nothrow_t", (size_t, const void*));
  if (fail_here(__builtin_return_address(0))) return NULL;
  return real(n, tag);
}

void* _ZnamRKSt9nothrow_t(size_t n, const void* tag) {
  REAL(void*, "_ZnamRKSt9nothrow_t", (size_t, const void*));
  if (fail_here(__builtin_return_address(0))) return NULL;
  return real(n, tag);
}

/* ---- the interpreter's allocator, for allocations made for the module ---- */

/* The interpreter's PyMemAllocatorEx, laid out as its headers declare it. */
struct py_allocator {
  void* ctx;
  void* (*malloc)(void* ctx, size_t n);
  void* (*calloc)(void* ctx, size_t n, size_t m);
  void* (*realloc)(void* ctx, void* p, size_t n);
  void (*free)(void* ctx, void* p);
};
enum { PY_DOMAIN_MEM = 1, PY_DOMAIN_OBJ = 2 };

static struct py_allocator wrapped[3];
static int reach;

struct walk {
  int left, found;
};

static _Unwind_Reason_Code walk_frame(struct _Unwind_Context* c, void* data) {
  struct walk* w = data;
  if (from_module((const void*)_Unwind_GetIP(c))) {
    w->found = 1;
    return _URC_END_OF_STACK;
  }
  return --w->left > 0 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

/* Whether this allocation of the interpreter's is the one to fail: the walk
 * is made only on an armed thread, so the others pay one test. */
static int fail_for_module(void) {
  if (countdown <= 0) return 0;
  struct walk w = {reach, 0};
  _Unwind_Backtrace(walk_frame, &w);
  if (!w.found || --countdown > 0) return 0;
  failed = 1;
  return 1;
}

static void* py_malloc(void* ctx, size_t n) {
  const struct py_allocator* a = ctx;
  return fail_for_module() ? NULL : a->malloc(a->ctx, n);
}

static void* py_calloc(void* ctx, size_t n, size_t m) {
  const struct py_allocator* a = ctx;
  return fail_for_module() ? NULL : a->calloc(a->ctx, n, m);
}

static void* py_realloc(void* ctx, void* p, size_t n) {
  const struct py_allocator* a = ctx;
  return fail_for_module() ? NULL : a->realloc(a->ctx, p, n);
}

static void py_free(void* ctx, void* p) {
  const struct py_allocator* a = ctx;
  a->free(a->ctx, p);
}

typedef void (*allocator_access)(int domain, struct py_allocator* a);

int fw_fail_interpreter(int frames) {
  const allocator_access get = (allocator_access)dlsym(RTLD_DEFAULT, "PyMem_GetAllocator");
  const allocator_access set = (allocator_access)dlsym(RTLD_DEFAULT, "PyMem_SetAllocator");
  if (!get || !set || reach > 0 || frames <= 0) return 0;
  reach = frames;
  const int domains[] = {PY_DOMAIN_MEM, PY_DOMAIN_OBJ};
  for (int i = 0; i < 2; ++i) {
    const int d = domains[i];
    get(d, &wrapped[d]);
    struct py_allocator hook = {&wrapped[d], py_malloc, py_calloc, py_realloc, py_free};
    set(d, &hook);
  }
  return 1;
}
