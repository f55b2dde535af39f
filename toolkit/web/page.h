// page.h — what the toolkit asks of the web page (toolkit/web/library.js), and the events it
// hands back.  Functions marked as waiting suspend the program (Asyncify) and let the page run.
#pragma once

#include <cstdint>

extern "C" {

// A canvas with the element id `name` for form number `id`, client size w × h, laid out above
// the others when `onTop`.
void valmoro_form_create(int id, const char* name, int w, int h, int onTop);
void valmoro_form_destroy(int id);
void valmoro_form_show(int id, int visible);
// Puts the form's top-left corner at left, top of the page's plane (see backend.cpp).
void valmoro_form_move(int id, int left, int top);
// Copies the rectangle x, y, w, h of `rgba` (the form's whole client area, 4 bytes a pixel) to
// its canvas.
void valmoro_form_paint(int id, const std::uint8_t* rgba, int x, int y, int w, int h);
void valmoro_set_title(const char* title);

// The page's files (the data folder, unpacked from its pack): the size of the file `path`, or
// kNoFile, or kFolder; then its bytes into `out`, which holds that many.
int valmoro_file_size(const char* path);
void valmoro_file_read(const char* path, std::uint8_t* out);
// Why the page's files did not come (the page's words), as UTF-8 into `out` of `size` bytes: its
// length, or -1 when they came.
int valmoro_files_failure(char* out, int size);

// The next waiting event into `out` (see TPageEvent); 0 when none waits.
int valmoro_next_event(int* out);
// Waiting: returns once an event waits (at once if one does).
void valmoro_wait_event();
// Waiting: returns once the page's clock (ms) has reached `deadline`; `ms` is the wait the game
// asked for.
void valmoro_sleep_until(double deadline, unsigned ms);
// Drops every waiting key event.
void valmoro_flush_keys();
// Waiting: a modal dialog in the page with caption `title`, `text` and one OK button; returns
// once OK has been pressed.
void valmoro_message(const char* title, const char* text);

// The key command `key` of form `id` as a button of the page, labelled `label` (UTF-8); pressing
// it queues what a stroke of the key does.  A toggle shows whether it is on.
void valmoro_form_command(int id, int key, const char* label, int toggle);
void valmoro_form_command_on(int id, int key, int on);

// For a screen reader (toolkit/web/access.js): control number `index` of form `id` is a
// TControlRole `role` (1 a picture, 2 a button) at x, y, w, h of the form, with the words `text`
// (UTF-8; further lines of the form's bottom control are read as a list).
void valmoro_control_text(int id, int index, int role, int x, int y, int w, int h,
                          const char* text);
// Form `id` takes every key of its own (`keys` says, in UTF-8, what they do): its region is one
// that a screen reader passes every key to, named as the form and described by `keys`, with
// the keyboard from the start.
void valmoro_form_keys(int id, const char* keys);
// Says `text` politely in the page's live region.
void valmoro_announce(const char* text);

// The page's sound (toolkit/web/audio.js), which never waits: get ready to play, making the
// program's clips in the page's spare moments (sound_export.cpp); start clip `clip` at once at
// a level and pitch; bring the loop of `clip` to `level`, 0 ending it; end every sound.
void valmoro_sound_prepare();
void valmoro_sound_play(int clip, double level, double pitch);
void valmoro_sound_loop(int clip, double level);
void valmoro_sound_silence();

// The player's setting `name` from the browser's storage into `out`, which holds `size` bytes
// with the ending 0: its length, or -1 where there is none, it is longer, or the storage cannot
// be read.  Writing keeps nothing where the storage cannot be written.
int valmoro_setting_read(const char* name, char* out, int size);
void valmoro_setting_write(const char* name, const char* value);
}

namespace tk::page {

// An event as the page queues it: kind, form id, then the kind's own values.
enum TEventKind : int {
  evKeyPress = 1,   // a: the character
  evKeyUp = 2,      // a: virtual-key code, b: Shift, c: Ctrl, d: Alt
  evMouseDown = 3,  // a, b: x, y in the form's pixels, c: button (0 left, 1 middle, 2 right),
                    // d: the press's time in ms, e: Shift, f: Ctrl, g: Alt
  evMouseUp = 4,    // a, b, c as for evMouseDown
  evActivate = 5,   // the player pointed into the form
};
constexpr int kEventInts = 9;

constexpr int kNoFile = -1;
constexpr int kFolder = -2;

}  // namespace tk::page
