// audio.cpp — the desktop's sound device: opened and closed on a thread of its own, fed by the
// mixer from SDL's audio thread.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "platform.h"
#include "sound.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <pthread.h>
#if __has_include(<pulse/pulseaudio.h>)
// Its types and names alone: libpulse itself is loaded as SDL loads it, where it is there.
#include <pulse/pulseaudio.h>
#define VALMORO_ASKS_PULSE 1
#endif
#endif

namespace tk::desktop::audio {
namespace {

// A device that has played nothing this long is closed: a paused one still wakes its thread.
constexpr std::uint64_t kQuietNs = 2000000000;
// 128 samples at 48 kHz: 2.7 ms from a cue to the stream.
constexpr int kRate = 48000;
constexpr int kBufferFrames = 128;
// Cues that wait for a device being opened; more would be noise by the time it plays.
constexpr std::size_t kMostWaiting = 32;

// True where ALSA has a sound card: without one, ALSA's library writes its reasons on the
// error output, line after line, before it fails.
bool AlsaHasACard() {
  std::ifstream cards("/proc/asound/cards");
  std::string first;
  return cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos;
}

// True where a PipeWire server's socket is there to be reached.
bool PipeWireRuns() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  if (remote && *remote) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime &&
         std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0", error);
}

#ifndef _WIN32
extern "C" void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

// ALSA's library (sndio's too plays through it) words each failure of a device on the error
// output, eight lines for a machine without a card, unless a program hands it a handler of its
// own: it is given one that says nothing, before SDL loads it.  It stays loaded for good, so
// that the handler holds however often SDL loads and unloads it.
void QuietAlsaLibrary() {
#ifndef _WIN32
  static bool done = false;
  if (done) return;
  done = true;
  using THandler = void (*)(const char*, int, const char*, int, const char*, ...);
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;
  if (auto set = reinterpret_cast<int (*)(THandler)>(dlsym(alsa, "snd_lib_error_set_handler"))) {
    set(&QuietAlsa);
  }
#endif
}

#ifdef VALMORO_ASKS_PULSE
// What the sound server says of its default sink and source.
struct TPulseAnswer {
  bool told = false;
  bool both = false;
};

void PulseTold(pa_context*, const pa_server_info* info, void* user) {
  auto& answer = *static_cast<TPulseAnswer*>(user);
  answer.told = true;
  answer.both = info && info->default_sink_name && info->default_source_name;
}
#endif

// SDL 2.26's PulseAudio driver copies the names of the server's default sink and source as it
// starts, and crashes the game on a server that has none at that moment (its last sink taken
// away, or a server that has not made its own yet).  So the server is asked first, through
// libpulse as SDL loads it, within a second: a server without both is no device for now, and
// the next try asks again.  True where the server has both, and where libpulse cannot tell (it
// is not there, no server answers): the driver then fails cleanly by itself.
bool PulseServerHasDevices() {
#ifdef VALMORO_ASKS_PULSE
  static void* const pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!pulse) return true;
#define VALMORO_PA(name) \
  static const auto name = reinterpret_cast<decltype(&::name)>(dlsym(pulse, #name))
  VALMORO_PA(pa_mainloop_new);
  VALMORO_PA(pa_mainloop_get_api);
  VALMORO_PA(pa_mainloop_prepare);
  VALMORO_PA(pa_mainloop_poll);
  VALMORO_PA(pa_mainloop_dispatch);
  VALMORO_PA(pa_mainloop_free);
  VALMORO_PA(pa_context_new);
  VALMORO_PA(pa_context_connect);
  VALMORO_PA(pa_context_get_state);
  VALMORO_PA(pa_context_get_server_info);
  VALMORO_PA(pa_context_disconnect);
  VALMORO_PA(pa_context_unref);
  VALMORO_PA(pa_operation_unref);
#undef VALMORO_PA
  if (!pa_mainloop_new || !pa_mainloop_get_api || !pa_mainloop_prepare || !pa_mainloop_poll ||
      !pa_mainloop_dispatch || !pa_mainloop_free || !pa_context_new || !pa_context_connect ||
      !pa_context_get_state || !pa_context_get_server_info || !pa_context_disconnect ||
      !pa_context_unref || !pa_operation_unref) {
    return true;
  }
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return true;
  TPulseAnswer answer;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Valmoro");
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const std::uint64_t giveUp = platform::NowNs() + 1000000000;
    pa_operation* asked = nullptr;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
      if (state == PA_CONTEXT_READY && !asked) {
        asked = pa_context_get_server_info(context, PulseTold, &answer);
        if (!asked) break;
      }
      const std::uint64_t now = platform::NowNs();
      if (answer.told || now >= giveUp) break;
      if (pa_mainloop_prepare(loop, static_cast<int>((giveUp - now) / 1000)) < 0 ||
          pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
        break;
      }
    }
    if (asked) pa_operation_unref(asked);
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return !answer.told || answer.both;
#else
  return true;
#endif
}

// Starts SDL's audio on the first of its drivers that opens, or on those the user named in
// SDL_AUDIODRIVER.  Drivers that play into nothing are left out unless named, and so is a
// sound server that has no device.
bool StartAudio(std::string& reason) {
  if (SDL_WasInit(SDL_INIT_AUDIO)) return true;
  const char* named = std::getenv("SDL_AUDIODRIVER");
  if (named && (std::strstr(named, "alsa") || std::strstr(named, "sndio"))) QuietAlsaLibrary();
  if (named && std::strstr(named, "pulseaudio") && !PulseServerHasDevices()) {
    // The drivers named, in their order, without the sound server's.
    std::string drivers;
    for (const char* p = named; *p;) {
      const char* end = std::strchr(p, ',');
      const std::string driver(p, end ? end : p + std::strlen(p));
      if (driver != "pulseaudio" && !driver.empty())
        drivers += (drivers.empty() ? "" : ",") + driver;
      p = end ? end + 1 : p + std::strlen(p);
    }
    if (drivers.empty()) {
      reason = "the sound server has no device";
      return false;
    }
    // Over the environment's, which SDL otherwise reads first.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  } else if (named && *named) {
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, named, SDL_HINT_OVERRIDE);
  }
  if (!named || !*named) {
    std::string drivers;
    bool built = false;        // whether this SDL has any driver that plays to a device at all
    bool serverEmpty = false;  // a sound server answered with no device
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
      const std::string driver = SDL_GetAudioDriver(i);
      if (driver == "disk" || driver == "dummy") continue;
      built = true;
      // sndio plays through ALSA here, and its library words its failures on the error output.
      if ((driver == "alsa" || driver == "sndio") && !AlsaHasACard()) continue;
      // PipeWire's library words a missing server on the error output too.
      if (driver == "pipewire" && !PipeWireRuns()) continue;
      // OSS, where its device is there.
      std::error_code error;
      if (driver == "dsp" && !std::filesystem::exists("/dev/dsp", error)) continue;
      if (driver == "pulseaudio" && !PulseServerHasDevices()) {
        serverEmpty = true;
        continue;
      }
      drivers += (drivers.empty() ? "" : ",") + driver;
      if (driver == "alsa" || driver == "sndio") QuietAlsaLibrary();
    }
    // An SDL built without sound (the Windows build's, for now) is a silent game, not a
    // failure: nothing to tell the player.
    if (!built) return false;
    if (drivers.empty()) {
      reason = serverEmpty ? "the sound server has no device" : "no sound driver";
      return false;
    }
    // SDL tries a list of drivers in its order and keeps the first that starts.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
  reason = *SDL_GetError() ? SDL_GetError() : "no driver starts";
  return false;
}

// What one opened device plays from; SDL's audio thread of that device alone fills `mono`.
struct TStream {
  sound::TMixer* mixer = nullptr;
  int channels = 2;
  std::vector<float> mono;
  bool live = true;          // false once the device is being closed: it plays silence meanwhile
  bool prioritised = false;  // the device's thread has been asked to run ahead
  std::atomic<std::uint64_t>* lastHeard = nullptr;
};

class TAudio {
 public:
  ~TAudio() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (std::thread& closer : closers_) closer.join();
  }

  void Prepare() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Want();
  }

  void Play(int clip, float level, float pitch, bool loop) {
    const std::uint64_t now = platform::NowNs();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (mixer_ && device_ != 0) {
      Hand({clip, level, pitch, loop, now});
      return;
    }
    if (waiting_.size() < kMostWaiting) waiting_.push_back({clip, level, pitch, loop, now});
    played_ = true;
    Want();
  }

  void Silence() {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.clear();
    if (mixer_) mixer_->Silence();
  }

 private:
  struct TWaiting {
    int clip;
    float level;
    float pitch;
    bool loop;
    std::uint64_t atNs;
  };

  // To the mixer, which must be there.
  void Hand(const TWaiting& w) {
    if (w.loop) {
      mixer_->Loop(w.clip, w.level);
    } else {
      mixer_->Play(w.clip, w.level, w.pitch, w.atNs);
    }
  }

  // Asks the sound thread for an open device; the thread starts with the first need.
  void Want() {
    wanted_ = true;
    if (!thread_.joinable()) {
      thread_ = std::thread([this] {
        // The sound server's client threads (its connection, the device's feeding) are
        // started from here and take this thread's priority with them: on a busy machine a
        // device then opens at once for the sound that asked for it.  Refused (a user whom the
        // system allows no higher priority), the device opens at the normal one.
        if (SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) != 0) SDL_ClearError();
        Run();
        // SDL keeps a thread's last error for it; a thread SDL did not start frees it here.
        SDL_TLSCleanup();
      });
    }
    wake_.notify_all();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      const std::uint64_t now = platform::NowNs();
      if (wanted_ && device_ == 0) {
        wanted_ = false;
        if (!tries_.Try(now)) {
          waiting_.clear();
          continue;
        }
        lock.unlock();
        const bool opened = Open();
        lock.lock();
        if (!opened) {
          tries_.Failed(platform::NowNs());
          waiting_.clear();
          continue;
        }
        tries_.Opened();
        for (const TWaiting& w : waiting_) Hand(w);
        waiting_.clear();
        if (!played_) {
          // Opened to get ready alone: a first device takes a while to open, the next ones a
          // millisecond.  Closed at once, it leaves nothing that wakes.
          lock.unlock();
          Close();
          lock.lock();
        } else {
          SDL_PauseAudioDevice(device_, 0);
        }
        played_ = false;
        continue;
      }
      if (device_ != 0) {
        const bool gone = SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
        if (gone || (mixer_->Quiet() && now - lastHeard_.load() >= kQuietNs)) {
          lock.unlock();
          Close(gone);
          lock.lock();
          continue;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(250));
      } else {
        // Closed: the thread sleeps until a sound wants the device, and costs nothing.
        wake_.wait(lock, [this] { return stopping_ || wanted_; });
      }
    }
    lock.unlock();
    Close();
  }

  bool Open() {
    std::string reason;
    // A sound server's driver kept up while no device was open may have lost its server
    // meanwhile (killed, restarted): its next device fails, and the driver started afresh
    // reaches the server as it is now, for the sound that asked.
    const bool kept = SDL_WasInit(SDL_INIT_AUDIO) != 0;
    if (!StartAudio(reason)) {
      if (!reason.empty()) Report(reason);
      return false;
    }
    auto stream = std::make_shared<TStream>();
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBufferFrames;
    want.callback = &TAudio::Fill;
    want.userdata = stream.get();
    SDL_AudioSpec have{};
    const auto openDevice = [&] {
      return SDL_OpenAudioDevice(
          nullptr, 0, &want, &have,
          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    };
    SDL_AudioDeviceID device = openDevice();
    if (device == 0 && kept && !closing_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      if (StartAudio(reason)) device = openDevice();
    }
    if (device == 0) {
      Report(SDL_GetError());
      if (!closing_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // No other device plays from the mixer now: one being closed plays silence.
      if (!mixer_ || mixer_->Rate() != have.freq)
        mixer_ = std::make_unique<sound::TMixer>(have.freq, sound::Bank());
      stream->mixer = mixer_.get();
      stream->channels = have.channels;
      stream->mono.assign(static_cast<std::size_t>(have.samples) * 2, 0.0f);
      stream->lastHeard = &lastHeard_;
      lastHeard_ = platform::NowNs();
      device_ = device;
      stream_ = stream;
    }
    return true;
  }

  // `lost`: the device went away under the game (its server killed, its sink removed); the
  // driver goes with it, to be started afresh for the next sound.
  void Close(bool lost = false) {
    SDL_AudioDeviceID device = 0;
    std::shared_ptr<TStream> stream;
    bool stopping = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping = stopping_;
      device = device_;
      device_ = 0;
      stream = std::move(stream_);
    }
    if (device == 0) return;
    // From here on the device plays silence and leaves the mixer to the next one.
    SDL_LockAudioDevice(device);
    stream->live = false;
    SDL_UnlockAudioDevice(device);
    if (stopping || lost || !KeepsDriver()) {
      // Closed, not paused, and the driver stopped with it: nothing of it wakes any more.
      SDL_CloseAudioDevice(device);
      if (!closing_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return;
    }
    // A sound server's device takes up to two seconds to close, waiting for the server: a
    // thread of its own does it, and a sound meanwhile opens another device at once.  The
    // driver stays up, waiting on its socket alone.
    for (std::thread& closer : closers_) closer.join();
    closers_.clear();
    closing_ = true;
    closers_.emplace_back([this, device, stream] {
#ifndef _WIN32
      // Named, so that a look at the game's threads tells a device still closing.
      pthread_setname_np(pthread_self(), "SDLAudioClose");
#endif
      SDL_CloseAudioDevice(device);
      closing_ = false;
      SDL_TLSCleanup();
    });
  }

  // A sound server's driver waits on its socket alone while no device is open.
  static bool KeepsDriver() {
    const char* current = SDL_GetCurrentAudioDriver();
    const std::string driver = current ? current : "";
    return driver == "pulseaudio" || driver == "pipewire";
  }

  // Once a run, one line: the game goes on silent.
  void Report(const std::string& reason) {
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "valmoro: no sound: %s\n", reason.empty() ? "no device" : reason.c_str());
    std::fflush(stderr);
  }

  // SDL's audio thread of one device.
  static void Fill(void* user, Uint8* stream, int bytes) {
    auto& self = *static_cast<TStream*>(user);
    if (!self.prioritised) {
      // A device's buffer holds a few milliseconds: its thread must never wait behind others.
      self.prioritised = true;
      platform::PrioritiseSoundThread();
    }
    const int channels = self.channels;
    const auto frames =
        static_cast<std::size_t>(bytes) / sizeof(float) / static_cast<std::size_t>(channels);
    auto* out = reinterpret_cast<float*>(stream);
    if (!self.live) {
      std::fill(out, out + frames * static_cast<std::size_t>(channels), 0.0f);
      return;
    }
    if (self.mono.size() < frames) self.mono.resize(frames);
    const std::uint64_t now = platform::NowNs();
    self.mixer->Render(self.mono.data(), static_cast<int>(frames), now);
    bool heard = false;
    for (std::size_t i = 0; i < frames; ++i) {
      heard = heard || self.mono[i] != 0.0f;
      for (int c = 0; c < channels; ++c) *out++ = self.mono[i];
    }
    if (heard) *self.lastHeard = now;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::vector<std::thread> closers_;  // the sound thread's alone
  std::atomic<bool> closing_{false};
  bool stopping_ = false;
  bool wanted_ = false;
  bool played_ = false;  // a sound asked for the device, not only getting ready
  bool reported_ = false;
  TDeviceTries tries_;
  std::vector<TWaiting> waiting_;
  SDL_AudioDeviceID device_ = 0;
  std::shared_ptr<TStream> stream_;
  std::unique_ptr<sound::TMixer> mixer_;
  std::atomic<std::uint64_t> lastHeard_{0};
};

TAudio& Audio() {
  static TAudio audio;
  return audio;
}

}  // namespace

// libpulse reads its settings from the environment at its first word, PipeWire's library at
// its start: they are set before either is loaded.
void QuietSoundLibraries() {
#ifndef _WIN32
  if (!std::getenv("PULSE_LOG") && !std::getenv("PULSE_LOG_SYSLOG") &&
      !std::getenv("PULSE_LOG_JOURNAL")) {
    setenv("PULSE_LOG_SYSLOG", "1", 0);
  }
  if (!std::getenv("PIPEWIRE_DEBUG") && !std::getenv("PIPEWIRE_LOG")) {
    setenv("PIPEWIRE_DEBUG", "0", 0);
  }
#endif
}

void Prepare() {
  Audio().Prepare();
}
void Play(int clip, float level, float pitch) {
  Audio().Play(clip, level, pitch, false);
}
void Loop(int clip, float level) {
  Audio().Play(clip, level, 1, true);
}
void Silence() {
  Audio().Silence();
}

}  // namespace tk::desktop::audio
