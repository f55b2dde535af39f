/* bare_sdl.c — the floor for start-up and memory: one 190 x 180 SDL window, one frame, then idle.
 *
 * It draws the way the game does: on the window surface, not through OpenGL, a fill for the
 * ground and one blit of a reel-sized tile, pushed to the screen; again on every expose.
 *
 *   bare_sdl [--audio]
 *
 * --audio: after the first frame it also opens the sound device the game opens (48 kHz, float,
 * stereo, 128 samples, SDL's default device) and closes it again, keeping SDL's audio up, as
 * the game gets its sound ready: the floor for a game with sound.
 */
#include <SDL.h>
#include <stdio.h>
#include <string.h>

static int Fail(const char* what) {
  fprintf(stderr, "bare_sdl: %s failed: %s\n", what, SDL_GetError());
  return 1;
}

static int Draw(SDL_Window* window, SDL_Surface* tile) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return Fail("SDL_GetWindowSurface");
  SDL_Rect at = {16, 41, 50, 70};
  if (SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 0x10, 0x18, 0x48)) != 0) {
    return Fail("SDL_FillRect");
  }
  if (SDL_BlitSurface(tile, NULL, surface, &at) != 0) return Fail("SDL_BlitSurface");
  if (SDL_UpdateWindowSurface(window) != 0) return Fail("SDL_UpdateWindowSurface");
  return 0;
}

static void Silence(void* user, Uint8* stream, int bytes) {
  (void)user;
  memset(stream, 0, (size_t)bytes);
}

static int OpenAndCloseAudio(void) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail("SDL_InitSubSystem(SDL_INIT_AUDIO)");
  SDL_AudioSpec want, have;
  SDL_zero(want);
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 128;
  want.callback = Silence;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      NULL, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device == 0) return Fail("SDL_OpenAudioDevice");
  SDL_CloseAudioDevice(device);
  return 0;
}

int main(int argc, char** argv) {
  int audio = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--audio") == 0) {
      audio = 1;
    } else {
      fprintf(stderr, "usage: bare_sdl [--audio]\n");
      return 2;
    }
  }
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail("SDL_Init");
  SDL_Window* window = SDL_CreateWindow("bare_sdl", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        190, 180, SDL_WINDOW_SHOWN);
  if (!window) return Fail("SDL_CreateWindow");

  /* A striped tile, so that the blit moves real, varied pixels. */
  SDL_Surface* tile = SDL_CreateRGBSurfaceWithFormat(0, 50, 70, 24, SDL_PIXELFORMAT_RGB24);
  if (!tile) return Fail("SDL_CreateRGBSurfaceWithFormat");
  Uint8* pixels = tile->pixels;
  for (int y = 0; y < tile->h; ++y) {
    for (int x = 0; x < tile->w; ++x) {
      Uint8* p = pixels + y * tile->pitch + x * 3;
      p[0] = (Uint8)(((x + y) / 6) % 2 ? 0xF0 : 0xC0);
      p[1] = (Uint8)(y * 3);
      p[2] = (Uint8)(x * 5);
    }
  }

  if (Draw(window, tile) != 0) return 1;
  if (audio && OpenAndCloseAudio() != 0) return 1;
  SDL_Event e;
  for (;;) {
    if (!SDL_WaitEvent(&e)) return Fail("SDL_WaitEvent");
    if (e.type == SDL_QUIT) break;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
      if (Draw(window, tile) != 0) return 1;
    }
  }
  SDL_FreeSurface(tile);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
