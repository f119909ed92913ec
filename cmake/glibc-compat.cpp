// Linked only into the prebuilt addon (GIFSMITH_PREBUILD). The statically linked C++ runtime and
// unwinder were compiled against this machine's glibc and refer to symbols at the versions it
// has today: pthread functions that glibc 2.34 moved into libc under a new version, the
// __libc_single_threaded flag (2.32), _dl_find_object (2.35) and arc4random (2.36). A binary that
// needs those versions does not load on an older glibc. The linker is told to send each of those
// references here (-Wl,--wrap=NAME makes a reference to NAME a reference to __wrap_NAME), and
// these stand-ins use only what glibc 2.28 already has. scripts/check-prebuild.sh verifies that
// the result needs nothing newer.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(__x86_64__)
#define GIFSMITH_GLIBC_BASE "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define GIFSMITH_GLIBC_BASE "GLIBC_2.17"
#else
#error "glibc-compat.cpp: add the first glibc symbol version of this architecture"
#endif

// The pthread functions at the version every glibc has; before 2.34 they live in libpthread,
// which node itself links, so they resolve there.
#define GIFSMITH_PIN(name, alias) __asm__(".symver " #alias ", " #name "@" GIFSMITH_GLIBC_BASE)
extern "C" {
int gifsmith_old_pthread_once(pthread_once_t*, void (*)());
int gifsmith_old_pthread_key_create(pthread_key_t*, void (*)(void*));
int gifsmith_old_pthread_key_delete(pthread_key_t);
void* gifsmith_old_pthread_getspecific(pthread_key_t);
int gifsmith_old_pthread_setspecific(pthread_key_t, const void*);
int gifsmith_old_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int gifsmith_old_pthread_join(pthread_t, void**);
int gifsmith_old_pthread_detach(pthread_t);
}
GIFSMITH_PIN(pthread_once, gifsmith_old_pthread_once);
GIFSMITH_PIN(pthread_key_create, gifsmith_old_pthread_key_create);
GIFSMITH_PIN(pthread_key_delete, gifsmith_old_pthread_key_delete);
GIFSMITH_PIN(pthread_getspecific, gifsmith_old_pthread_getspecific);
GIFSMITH_PIN(pthread_setspecific, gifsmith_old_pthread_setspecific);
GIFSMITH_PIN(pthread_create, gifsmith_old_pthread_create);
GIFSMITH_PIN(pthread_join, gifsmith_old_pthread_join);
GIFSMITH_PIN(pthread_detach, gifsmith_old_pthread_detach);

extern "C" {

int __wrap_pthread_once(pthread_once_t* once, void (*init)()) { return gifsmith_old_pthread_once(once, init); }
int __wrap_pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) {
  return gifsmith_old_pthread_key_create(key, destroy);
}
// The runtime takes the address of this one to ask whether threads are available; they always are.
int __wrap___pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) {
  return gifsmith_old_pthread_key_create(key, destroy);
}
int __wrap_pthread_key_delete(pthread_key_t key) { return gifsmith_old_pthread_key_delete(key); }
void* __wrap_pthread_getspecific(pthread_key_t key) { return gifsmith_old_pthread_getspecific(key); }
int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
  return gifsmith_old_pthread_setspecific(key, value);
}
// std::thread, for the frame encoding pool.
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  return gifsmith_old_pthread_create(thread, attr, start, arg);
}
int __wrap_pthread_join(pthread_t thread, void** result) { return gifsmith_old_pthread_join(thread, result); }
int __wrap_pthread_detach(pthread_t thread) { return gifsmith_old_pthread_detach(thread); }

// glibc sets its flag while a process has one thread, so reference counts may skip atomics.
// Node always runs several threads; 0 means "not known to be single-threaded", which is always
// correct.
char __wrap___libc_single_threaded = 0;

// Only std::random_device refers to this (the runtime pulls it in; the addon never uses it).
uint32_t __wrap_arc4random() {
  uint32_t value;
  if (getentropy(&value, sizeof value) != 0) abort();
  return value;
}

// The unwinder asks which loaded object holds a code address and where that object's
// PT_GNU_EH_FRAME table is; glibc 2.35 answers with _dl_find_object, older ones through
// dl_iterate_phdr, which is what this does. It fills the fields the unwinder reads.
namespace {
struct Search {
  uintptr_t pc;
  struct dl_find_object* result;
};

int visitObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  bool holdsPc = false;
  uintptr_t start = UINTPTR_MAX, end = 0;
  const ElfW(Phdr)* ehFrame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type == PT_LOAD) {
      const uintptr_t segStart = info->dlpi_addr + phdr.p_vaddr, segEnd = segStart + phdr.p_memsz;
      if (search->pc >= segStart && search->pc < segEnd) holdsPc = true;
      if (segStart < start) start = segStart;
      if (segEnd > end) end = segEnd;
    } else if (phdr.p_type == PT_GNU_EH_FRAME) {
      ehFrame = &phdr;
    }
  }
  if (!holdsPc) return 0;
  *search->result = {};
  search->result->dlfo_map_start = reinterpret_cast<void*>(start);
  search->result->dlfo_map_end = reinterpret_cast<void*>(end);
  search->result->dlfo_eh_frame = ehFrame ? reinterpret_cast<void*>(info->dlpi_addr + ehFrame->p_vaddr) : nullptr;
  return 1;
}
}  // namespace

int __wrap__dl_find_object(void* pc, struct dl_find_object* result) {
  Search search{reinterpret_cast<uintptr_t>(pc), result};
  return dl_iterate_phdr(visitObject, &search) ? 0 : -1;
}

}  // extern "C"
