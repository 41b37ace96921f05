/*
 * Prepares spawn attributes and file actions once, in storage inside the object, and reuses them
 * for each start. The constructor sets ready_ only after the whole setup has succeeded, and both
 * Launch and the destructor depend on that flag. Launch reads the prepared objects without
 * changing them and hands them to posix_spawn with the current environment.
 */
#include "platform/detached_process_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <new>

extern char** environ;

// The header reserves plain byte arrays of 512 and 128 bytes for these types, so a platform with
// larger ones must fail here at build time rather than overrun the members.
static_assert(sizeof(posix_spawnattr_t) <= 512, "launcher attribute storage too small");
static_assert(sizeof(posix_spawn_file_actions_t) <= 128, "launcher file-action storage too small");

namespace {

posix_spawnattr_t* AttributesOf(unsigned char* storage) { return reinterpret_cast<posix_spawnattr_t*>(storage); }
posix_spawn_file_actions_t* ActionsOf(unsigned char* storage) {
  return reinterpret_cast<posix_spawn_file_actions_t*>(storage);
}

}  // namespace

DetachedProcessLauncher::DetachedProcessLauncher() {
  posix_spawnattr_t* attributes = new (attributes_) posix_spawnattr_t;
  posix_spawn_file_actions_t* actions = new (file_actions_) posix_spawn_file_actions_t;
  if (posix_spawnattr_init(attributes) != 0) return;
  if (posix_spawn_file_actions_init(actions) != 0) {
    posix_spawnattr_destroy(attributes);
    return;
  }
  // Blocked and ignored signals are inherited across a spawn, so the child gets an empty mask and
  // default dispositions explicitly, even when the caller has signals blocked.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ready_ = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETSID) == 0 &&
           posix_spawnattr_setsigmask(attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(attributes, &all) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(actions, 3) == 0;
  // The destructor skips an object that is not ready, so a partly completed setup has to be
  // released here.
  if (!ready_) {
    posix_spawn_file_actions_destroy(actions);
    posix_spawnattr_destroy(attributes);
  }
}

DetachedProcessLauncher::~DetachedProcessLauncher() {
  if (!ready_) return;
  posix_spawn_file_actions_destroy(ActionsOf(file_actions_));
  posix_spawnattr_destroy(AttributesOf(attributes_));
}

HRESULT DetachedProcessLauncher::Launch(const char* program, const char* const argv[]) const {
  if (program == nullptr || argv == nullptr || argv[0] == nullptr) return E_INVALIDARG;
  if (!ready_) return E_UNEXPECTED;
  if (access(program, X_OK) != 0) return S_FALSE;
  pid_t child = 0;
  // posix_spawn returns the error number itself, so errno is not consulted. The child's id is
  // dropped on return.
  const int error = posix_spawn(&child, program,
                                ActionsOf(const_cast<unsigned char*>(file_actions_)),
                                AttributesOf(const_cast<unsigned char*>(attributes_)),
                                const_cast<char* const*>(argv), environ);
  return error == 0 ? S_OK : HresultFromErrno(error);
}
