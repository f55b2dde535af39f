// access_linux.cpp — the screen reader on Linux, the game's side: asks the session bus whether
// assistive technology is wanted, and only then loads the module that speaks ATK.
//
// Nothing of GLib, ATK or the bridge is linked into the program: a player without a screen
// reader pays for none of it, and the game starts where they are not installed.  The session bus
// is asked through libdbus, loaded the same way, on a thread of its own, so that a slow or
// missing bus never holds the game up.
#include <SDL.h>
#include <dbus/dbus.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "access.h"

namespace tk::desktop::access {
namespace {

std::atomic<TChanged> changed{nullptr};

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// libdbus, as far as asking one property and waiting for its change needs it: each function
// named once, for its pointer and for looking it up.
#define VALMORO_DBUS_FUNCTIONS(X)              \
  X(dbus_error_init)                           \
  X(dbus_error_free)                           \
  X(dbus_connection_open_private)              \
  X(dbus_bus_register)                         \
  X(dbus_bus_add_match)                        \
  X(dbus_connection_close)                     \
  X(dbus_connection_unref)                     \
  X(dbus_connection_set_exit_on_disconnect)    \
  X(dbus_connection_send_with_reply_and_block) \
  X(dbus_connection_read_write)                \
  X(dbus_connection_pop_message)               \
  X(dbus_message_new_method_call)              \
  X(dbus_message_append_args)                  \
  X(dbus_message_unref)                        \
  X(dbus_message_is_signal)                    \
  X(dbus_message_iter_init)                    \
  X(dbus_message_iter_get_arg_type)            \
  X(dbus_message_iter_recurse)                 \
  X(dbus_message_iter_get_basic)

struct TDbus {
#define VALMORO_DBUS_POINTER(name) decltype(&::name) name = nullptr;
  VALMORO_DBUS_FUNCTIONS(VALMORO_DBUS_POINTER)
#undef VALMORO_DBUS_POINTER

  bool Load(std::string& reason) {
    void* lib = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      reason = dlerror();
      return false;
    }
#define VALMORO_DBUS_LOOKUP(name)                             \
  name = reinterpret_cast<decltype(name)>(dlsym(lib, #name)); \
  if (!name) {                                                \
    reason = std::string("libdbus-1.so.3 has no ") + #name;   \
    return false;                                             \
  }
    VALMORO_DBUS_FUNCTIONS(VALMORO_DBUS_LOOKUP)
#undef VALMORO_DBUS_LOOKUP
    return true;
  }
};
#undef VALMORO_DBUS_FUNCTIONS

constexpr const char* kA11yBus = "org.a11y.Bus";
constexpr const char* kA11yPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A bus that does not answer within this long is taken as one without a screen reader.
constexpr int kAskMs = 5000;

enum class TAnswer { yes, no, never };

// Whether the accessibility service says that assistive technology is on.  `never` when there
// is no such service on the bus: no later change can be heard of then.
TAnswer Enabled(TDbus& d, DBusConnection* bus) {
  bool any = false;
  for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
    DBusMessage* ask = d.dbus_message_new_method_call(kA11yBus, kA11yPath, kProperties, "Get");
    if (!ask) return TAnswer::never;
    const char* iface = "org.a11y.Status";
    d.dbus_message_append_args(ask, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                               DBUS_TYPE_INVALID);
    DBusError error;
    d.dbus_error_init(&error);
    DBusMessage* reply = d.dbus_connection_send_with_reply_and_block(bus, ask, kAskMs, &error);
    d.dbus_message_unref(ask);
    if (!reply) {
      const bool gone = error.name && std::strcmp(error.name, DBUS_ERROR_SERVICE_UNKNOWN) == 0;
      d.dbus_error_free(&error);
      if (gone) return TAnswer::never;
      continue;
    }
    DBusMessageIter it, value;
    if (d.dbus_message_iter_init(reply, &it) &&
        d.dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      d.dbus_message_iter_recurse(&it, &value);
      if (d.dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t on = FALSE;
        d.dbus_message_iter_get_basic(&value, &on);
        any = any || on;
      }
    }
    d.dbus_message_unref(reply);
  }
  return any ? TAnswer::yes : TAnswer::no;
}

// The session bus's address: the environment's, else the user's bus where systemd keeps it.
std::string SessionBus() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::string path = std::string(run) + "/bus";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      std::fclose(f);
      return "unix:path=" + path;
    }
  }
  return {};
}

// Blocks this thread until assistive technology is wanted (true), or it is plain that it never
// will be in this session (false).  Waits on the bus's socket, never in a loop of polls.
bool WaitUntilWanted() {
  if (EnvIs("NO_AT_BRIDGE", "1")) return false;
  if (EnvIs("GNOME_ACCESSIBILITY", "1")) return true;
  const std::string address = SessionBus();
  if (address.empty()) return false;
  TDbus d;
  std::string reason;
  if (!d.Load(reason)) return false;
  DBusError error;
  d.dbus_error_init(&error);
  DBusConnection* bus = d.dbus_connection_open_private(address.c_str(), &error);
  if (!bus) {
    d.dbus_error_free(&error);
    return false;
  }
  d.dbus_connection_set_exit_on_disconnect(bus, FALSE);
  bool wanted = false;
  if (d.dbus_bus_register(bus, &error)) {
    // A screen reader started after the game switches it on later: the change is listened for
    // before the first question, so that none goes unheard in between.
    const std::string match = std::string("type='signal',interface='") + kProperties +
                              "',member='PropertiesChanged',path='" + kA11yPath + "'";
    d.dbus_bus_add_match(bus, match.c_str(), nullptr);
    TAnswer answer = Enabled(d, bus);
    while (answer == TAnswer::no && d.dbus_connection_read_write(bus, -1)) {
      bool news = false;
      while (DBusMessage* m = d.dbus_connection_pop_message(bus)) {
        news = news || d.dbus_message_is_signal(m, kProperties, "PropertiesChanged");
        d.dbus_message_unref(m);
      }
      if (news) answer = Enabled(d, bus);
    }
    wanted = answer == TAnswer::yes;
  }
  d.dbus_error_free(&error);
  d.dbus_connection_close(bus);
  d.dbus_connection_unref(bus);
  return wanted;
}

void Serve(std::string module) {
  if (!WaitUntilWanted()) return;
  void* lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "valmoro: no screen reader support: %s\n", dlerror());
    return;
  }
  const auto run = reinterpret_cast<TRun>(dlsym(lib, kRunName));
  const auto change = reinterpret_cast<TChanged>(dlsym(lib, kChangedName));
  if (!run || !change) {
    std::fprintf(stderr, "valmoro: no screen reader support: %s lacks its entry points\n",
                 module.c_str());
    return;
  }
  static const THost host{&Model(), &Click};
  changed.store(change);
  std::string reason;
  if (!run(&host, &reason)) {
    changed.store(nullptr);
    std::fprintf(stderr, "valmoro: no screen reader support: %s\n", reason.c_str());
  }
}

}  // namespace

bool Listening() {
  return changed.load() != nullptr;
}

void Changed() {
  if (const TChanged f = changed.load()) f();
}

void FormWindow(int, SDL_Window*) {}

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  RegisterClicks();
  std::string module;
  if (char* base = SDL_GetBasePath()) {
    module = base;
    SDL_free(base);
  }
  module += kModuleFile;
  // The thread lives as long as the program; the program never waits for it.
  std::thread(Serve, std::move(module)).detach();
}

}  // namespace tk::desktop::access
