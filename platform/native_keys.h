// The keyboard as the X server reports it, below SDL. SDL reports a key that
// was already held when its window got the keyboard (the auto-repeats of a
// key pressed while another window, such as the open-file dialog, had it) as
// a fresh press. The server's keymap at that moment tells such keys apart,
// so the window can ignore them until they are released.
#pragma once

#include <bitset>

struct SDL_SysWMmsg;

// What one window-system event says about the keyboard, by X key code.
struct NativeKeyEvent {
    enum Kind { Other, Press, Release, Keymap };
    Kind kind = Other;
    unsigned keycode = 0;      // Press and Release
    std::bitset<256> held;     // Keymap: the keys down as the window got the keyboard or the pointer
};

// Other for anything that is not an X key or keymap event (other drivers).
NativeKeyEvent read_native_key_event(const SDL_SysWMmsg* msg);
